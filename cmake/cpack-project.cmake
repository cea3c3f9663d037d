# Read by cpack once for each generator (CPACK_PROJECT_CONFIG_FILE): the installer is
# <package>-setup.exe, so that it is not taken for the program, which the zip holds.
if(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
endif()
