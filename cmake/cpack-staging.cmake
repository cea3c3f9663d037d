# Run by cpack after it has installed what it packs into its staging directory
# (CPACK_PRE_BUILD_SCRIPTS), before it packs it:
# - for the Debian package, the executables lose the .comment and .note sections as Debian's own
#   packages' do (dh_strip); cpack's strip keeps them;
# - every file and directory takes the time SOURCE_DATE_EPOCH names, the commit's, so that the
#   archives and the installer (which keeps the files' times) hold the same bytes in every build
#   of the same sources.
if(CPACK_GENERATOR STREQUAL "DEB")
    find_program(QUORVANE_STRIP strip)
    if(NOT QUORVANE_STRIP)
        message(FATAL_ERROR "strip (binutils) is needed to make the Debian package")
    endif()
    file(GLOB_RECURSE executables ${CPACK_TEMPORARY_DIRECTORY}/*/bin/*)
    foreach(executable ${executables})
        execute_process(COMMAND ${QUORVANE_STRIP} --remove-section=.comment --remove-section=.note
                                ${executable}
                        RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "strip ${executable} failed")
        endif()
    endforeach()
endif()

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    return()
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: $ENV{SOURCE_DATE_EPOCH}")
endif()
find_program(QUORVANE_TOUCH touch)
find_program(QUORVANE_FIND find)
if(NOT QUORVANE_TOUCH OR NOT QUORVANE_FIND)
    message(FATAL_ERROR "touch and find are needed to stamp the packaged files")
endif()
execute_process(COMMAND ${QUORVANE_FIND} ${CPACK_TEMPORARY_DIRECTORY} -exec ${QUORVANE_TOUCH} -h
                        -d @$ENV{SOURCE_DATE_EPOCH} {} +
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "stamping ${CPACK_TEMPORARY_DIRECTORY} with SOURCE_DATE_EPOCH failed")
endif()
