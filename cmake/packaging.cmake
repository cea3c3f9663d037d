# Release packages with CPack, all from the project's one version (project(... VERSION)):
#   Linux:   cpack -G DEB            -> quorvane-demo_<version>_amd64.deb
#   Windows: cpack -G "ZIP;NSIS"     -> quorvane-demo-<version>-win64.zip and -win64.exe
# scripts/package builds all three into dist/. Included at the end of the top CMakeLists.txt.

# The day the version was released: the AppStream release and the Debian changelog read it.
# Set it together with the version.
set(QUORVANE_RELEASE_DATE "2026-12-23")
set(QUORVANE_VENDOR "Quorvane")
set(QUORVANE_MAINTAINER "Quorvane Developer <dev@quorvane.invalid>")
set(QUORVANE_HOMEPAGE "https://quorvane.org/demo" CACHE STRING
    "The project's web page, named by the packages and the AppStream metadata")
# Where the README's pictures (docs/screenshots/) are published, for software centres.
set(QUORVANE_SCREENSHOT_URL "${QUORVANE_HOMEPAGE}/screenshots" CACHE STRING
    "Web address of the directory holding the published docs/screenshots/")
# No licence has been chosen: all rights reserved.
set(QUORVANE_PROJECT_LICENSE "LicenseRef-proprietary")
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
set(CPACK_VERBATIM_VARIABLES ON)
# A source archive (cpack --config CPackSourceConfig.cmake) holds the tree without its builds.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/\\.git$" "/build[^/]*/" "/dist/" "\\.swp$")

if(WIN32)
    # The executable and a README beside it, at the top of the installation.
    configure_file(${PROJECT_SOURCE_DIR}/data/windows/README.txt.in
                   ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE WIN32)
    install(TARGETS quorvane-demo RUNTIME DESTINATION .)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

    set(CPACK_GENERATOR ZIP NSIS)
    set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "Quorvane Demo")
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Quorvane Demo")

    # A 64-bit program: a 64-bit installer, into "Program Files" rather than "Program Files
    # (x86)", whose uninstaller entry lands in the 64-bit view of the registry.
    set(CPACK_NSIS_DEFINES "  Target amd64-unicode")
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_DISPLAY_NAME "Quorvane Demo")
    set(CPACK_NSIS_PACKAGE_NAME "Quorvane Demo")
    set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
    set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_INSTALLED_ICON_NAME "quorvane-demo.exe")
    set(CPACK_NSIS_URL_INFO_ABOUT ${QUORVANE_HOMEPAGE})
    set(CPACK_NSIS_CONTACT ${QUORVANE_MAINTAINER})
    set(CPACK_NSIS_MUI_FINISHPAGE_RUN "quorvane-demo.exe")
    # The shortcut takes its icon from the executable's first icon resource.
    set(CPACK_NSIS_CREATE_ICONS_EXTRA
        "  CreateShortCut '$SMPROGRAMS\\$STARTMENU_FOLDER\\Quorvane Demo.lnk' '$INSTDIR\\quorvane-demo.exe' '' '$INSTDIR\\quorvane-demo.exe' 0")
    set(CPACK_NSIS_DELETE_ICONS_EXTRA "  Delete '$SMPROGRAMS\\$MUI_TEMP\\Quorvane Demo.lnk'")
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
    configure_file(${PROJECT_SOURCE_DIR}/data/quorvane-demo.metainfo.xml.in
                   ${PROJECT_BINARY_DIR}/quorvane-demo.metainfo.xml @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/quorvane-demo.metainfo.xml DESTINATION share/metainfo)

    configure_file(${PROJECT_SOURCE_DIR}/data/quorvane-demo.1.in ${PROJECT_BINARY_DIR}/quorvane-demo.1
                   @ONLY)
    quorvane_gzip(${PROJECT_BINARY_DIR}/quorvane-demo.1 ${PROJECT_BINARY_DIR}/quorvane-demo.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/quorvane-demo.1.gz DESTINATION share/man/man1)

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
            DESTINATION share/doc/${PROJECT_NAME})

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
