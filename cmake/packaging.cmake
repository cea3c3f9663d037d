# Release packages with CPack, all from the project's one version (project(... VERSION)):
#   Linux:   cpack -G DEB            -> quorvane-demo_<version>_amd64.deb
#   Windows: cpack -G "ZIP;NSIS"     -> quorvane-demo-<version>-win64.zip and -win64-setup.exe
# scripts/package builds all three into dist/. Included at the end of the top CMakeLists.txt.

# The day the version was released: the AppStream release and the Debian changelog read it.
# Set it together with the version.
set(QUORVANE_RELEASE_DATE "2026-12-23")
set(QUORVANE_VENDOR "Quorvane")
# As in LICENSE and the executable's version record.
set(QUORVANE_COPYRIGHT "Copyright (c) 2026 Quorvane. MIT licence")
set(QUORVANE_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
if(NOT PROJECT_VERSION_PATCH STREQUAL "")
    set(QUORVANE_VERSION_QUAD
        "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
endif()
set(QUORVANE_MAINTAINER "Quorvane Developer <dev@quorvane.invalid>")
set(QUORVANE_HOMEPAGE "https://quorvane.org/demo" CACHE STRING
    "The project's web page, named by the packages and the AppStream metadata")
# Where the README's pictures (docs/screenshots/) are published, for software centres.
set(QUORVANE_SCREENSHOT_URL "${QUORVANE_HOMEPAGE}/screenshots" CACHE STRING
    "Web address of the directory holding the published docs/screenshots/")
# The project's licence (LICENSE), as SPDX names it.
set(QUORVANE_PROJECT_LICENSE "MIT")
set(QUORVANE_SUMMARY "interactive OpenGL demo: a lit cube to move and turn with the mouse")
# Also the Debian package's long description: lines of at most 79 columns.
set(QUORVANE_DESCRIPTION
    "One window shows a lit grey cube on a blue background. Dragging with the left,
middle or right mouse button moves the camera sideways, nearer or farther, or
turns the cube. Every frame is rendered into an offscreen image the size of the
whole screen (multisampled where the driver can) and shown in the window, with
an overlay of statistics or help. Keys switch vertical sync (V), the overlay
(H) and full screen (Alt+Enter); Esc quits.")

string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _quorvane_date "${QUORVANE_RELEASE_DATE}")
if(NOT _quorvane_date)
    message(FATAL_ERROR "QUORVANE_RELEASE_DATE must be YYYY-MM-DD: ${QUORVANE_RELEASE_DATE}")
endif()
set(_year ${CMAKE_MATCH_1})
math(EXPR _month "${CMAKE_MATCH_2}")
math(EXPR _day "${CMAKE_MATCH_3}")

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR ${QUORVANE_VENDOR})
set(CPACK_PACKAGE_CONTACT ${QUORVANE_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${QUORVANE_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION ${QUORVANE_DESCRIPTION})
set(CPACK_PACKAGE_HOMEPAGE_URL ${QUORVANE_HOMEPAGE})
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The installed files carry the time of the commit they are built from (SOURCE_DATE_EPOCH, which
# scripts/package sets), not the build's, so that the same sources give the same bytes; the
# Debian package's executable is stripped as Debian strips its own.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-staging.cmake)
set(CPACK_VERBATIM_VARIABLES ON)
# A source archive (cpack --config CPackSourceConfig.cmake) holds the tree without its builds.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/\\.git$" "/build[^/]*/" "/dist/" "\\.swp$")

if(WIN32)
    # The executable with a README and the licence (the project's and the notices of what the
    # toolchain links in) beside it, at the top of the installation.
    configure_file(${PROJECT_SOURCE_DIR}/data/windows/README.txt.in
                   ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE WIN32)
    # configure_file's NEWLINE_STYLE leaves the lines of a substituted text alone: the licence
    # is made with CR LF throughout here.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
                 ${PROJECT_SOURCE_DIR}/data/windows/LICENSE.txt.in)
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE QUORVANE_LICENSE_TEXT)
    file(READ ${PROJECT_SOURCE_DIR}/data/windows/LICENSE.txt.in _licence)
    string(CONFIGURE "${_licence}" _licence @ONLY)
    string(REPLACE "\n" "\r\n" _licence "${_licence}")
    file(WRITE ${PROJECT_BINARY_DIR}/LICENSE.txt.new "${_licence}")
    configure_file(${PROJECT_BINARY_DIR}/LICENSE.txt.new ${PROJECT_BINARY_DIR}/LICENSE.txt COPYONLY)
    install(TARGETS quorvane-demo RUNTIME DESTINATION .)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)

    set(CPACK_GENERATOR ZIP NSIS)
    # The zip is quorvane-demo-<version>-win64.zip, the installer -win64-setup.exe (the project
    # configuration file names it per generator), so that neither is taken for the program.
    set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-project.cmake)
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "Quorvane Demo")
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Quorvane Demo")
    set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt)

    # A 64-bit program: a 64-bit installer, into "Program Files" rather than "Program Files
    # (x86)", whose uninstaller entry lands in the 64-bit view of the registry. Its own version
    # record, as Explorer's properties and a download's check show it.
    set(CPACK_NSIS_DEFINES [=[
  Target amd64-unicode
  !include FileFunc.nsh
  ; The files the installer only uses itself (its options page, plug-ins) carry no time: cpack
  ; writes them afresh each run. The installed ones keep theirs (SetDateSave on around them).
  SetDateSave off
  VIProductVersion "@QUORVANE_VERSION_QUAD@"
  VIAddVersionKey /LANG=1033 "ProductName" "Quorvane Demo"
  VIAddVersionKey /LANG=1033 "CompanyName" "@QUORVANE_VENDOR@"
  VIAddVersionKey /LANG=1033 "LegalCopyright" "@QUORVANE_COPYRIGHT@"
  VIAddVersionKey /LANG=1033 "FileDescription" "Quorvane Demo Setup"
  VIAddVersionKey /LANG=1033 "FileVersion" "@PROJECT_VERSION@"
  VIAddVersionKey /LANG=1033 "ProductVersion" "@PROJECT_VERSION@"]=])
    string(CONFIGURE "${CPACK_NSIS_DEFINES}" CPACK_NSIS_DEFINES @ONLY)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_DISPLAY_NAME "Quorvane Demo")
    set(CPACK_NSIS_PACKAGE_NAME "Quorvane Demo")
    set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
    set(CPACK_NSIS_MUI_ICON ${QUORVANE_WINDOWS_ICON})
    set(CPACK_NSIS_MUI_UNIICON ${QUORVANE_WINDOWS_ICON})
    set(CPACK_NSIS_INSTALLED_ICON_NAME "quorvane-demo.exe")
    set(CPACK_NSIS_URL_INFO_ABOUT ${QUORVANE_HOMEPAGE})
    set(CPACK_NSIS_CONTACT ${QUORVANE_MAINTAINER})
    # The program is at the top of the installation, not in bin/: the finish page's box and the
    # shortcut start $INSTDIR\quorvane-demo.exe.
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
    set(CPACK_NSIS_MUI_FINISHPAGE_RUN "quorvane-demo.exe")
    # The shortcut takes its icon from the executable's first icon resource.
    set(CPACK_NSIS_CREATE_ICONS_EXTRA
        "  CreateShortCut '$SMPROGRAMS\\$STARTMENU_FOLDER\\Quorvane Demo.lnk' '$INSTDIR\\quorvane-demo.exe' '' '$INSTDIR\\quorvane-demo.exe' 0")
    set(CPACK_NSIS_DELETE_ICONS_EXTRA "  Delete '$SMPROGRAMS\\$MUI_TEMP\\Quorvane Demo.lnk'")

    # An earlier installation goes first, wherever it was installed, without a question (CPack's
    # own way asks, and leaves a directory other than the new one behind). Its uninstaller runs
    # in place (_?=) so that it removes that directory's files, which keeps it from removing
    # itself: it and its directory go here.
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL OFF)
    set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS [=[
  SetDateSave on
  ReadRegStr $0 SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane Demo" "UninstallString"
  StrCmp $0 "" quorvane_no_earlier
  StrCpy $1 $0 1
  StrCmp $1 '"' 0 +2
    StrCpy $0 $0 "" 1
  StrCpy $1 $0 1 -1
  StrCmp $1 '"' 0 +2
    StrCpy $0 $0 -1
  ${GetParent} $0 $1
  ExecWait '"$0" /S _?=$1'
  Delete "$0"
  RMDir "$1"
  SetOutPath "$INSTDIR"
quorvane_no_earlier:]=])
    # Settings, Apps shows the size the installation takes (in KiB). The files of the script's
    # later functions (the options page .onInit extracts) carry no time again.
    set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS [=[
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane Demo" "EstimatedSize" "$0"
  SetDateSave off]=])
    # The installer records its directory under Software\<vendor>\<key>; the uninstaller removes
    # that key and then the vendor's own, which would otherwise stay behind empty.
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [=[
  DeleteRegKey SHCTX "Software\@QUORVANE_VENDOR@\Quorvane Demo"
  DeleteRegKey /ifempty SHCTX "Software\@QUORVANE_VENDOR@"]=])
    string(CONFIGURE "${CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS}" CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS @ONLY)
else()
    find_program(QUORVANE_GZIP gzip REQUIRED)
    # gzip -9n: Debian's policy for documentation (best compression, no name or time stamp).
    # Run at configure time on files configure_file writes, so a change to their templates
    # reaches the archive.
    function(quorvane_gzip source output)
        execute_process(COMMAND ${QUORVANE_GZIP} -9nc ${source} OUTPUT_FILE ${output}
                        RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "gzip ${source} failed")
        endif()
    endfunction()

    # The software centre's record: AppStream metadata beside the desktop entry.
    # Named by its component id, as AppStream wants it.
    configure_file(${PROJECT_SOURCE_DIR}/data/org.quorvane.demo.metainfo.xml.in
                   ${PROJECT_BINARY_DIR}/org.quorvane.demo.metainfo.xml @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/org.quorvane.demo.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    configure_file(${PROJECT_SOURCE_DIR}/data/quorvane-demo.1.in ${PROJECT_BINARY_DIR}/quorvane-demo.1
                   @ONLY)
    quorvane_gzip(${PROJECT_BINARY_DIR}/quorvane-demo.1 ${PROJECT_BINARY_DIR}/quorvane-demo.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/quorvane-demo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

    # Debian's changelog wants an RFC 5322 date, weekday included (Sakamoto's day of the week).
    math(EXPR _month_index "${_month} - 1")
    set(_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    list(GET _offsets ${_month_index} _offset)
    set(_y ${_year})
    if(_month LESS 3)
        math(EXPR _y "${_y} - 1")
    endif()
    math(EXPR _weekday "(${_y} + ${_y} / 4 - ${_y} / 100 + ${_y} / 400 + ${_offset} + ${_day}) % 7")
    set(_weekdays Sun Mon Tue Wed Thu Fri Sat)
    set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(GET _weekdays ${_weekday} _weekday_name)
    list(GET _months ${_month_index} _month_name)
    if(_day LESS 10)
        set(_day "0${_day}")
    endif()
    set(QUORVANE_CHANGELOG_DATE "${_weekday_name}, ${_day} ${_month_name} ${_year} 12:00:00 +0000")
    configure_file(${PROJECT_SOURCE_DIR}/data/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
    quorvane_gzip(${PROJECT_BINARY_DIR}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
    install(FILES ${PROJECT_SOURCE_DIR}/data/copyright ${PROJECT_BINARY_DIR}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DOCDIR})

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVANE_MAINTAINER})
    set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QUORVANE_HOMEPAGE})
    # The libraries come from dpkg-shlibdeps; the overlay looks best in Arial's metrics, which
    # Liberation Sans has (any other face fontconfig offers also works).
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
