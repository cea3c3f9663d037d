# The include check itself: on a small tree of its own it names each kind of crossing (a back
# end including a core internal, by path from the root and by a relative path; a back end
# including another; the core including a back end) and fails, and it passes the same tree
# without them. Run as cmake -DCHECK=<check script> -DWORK=<scratch directory> -P this.
file(REMOVE_RECURSE ${WORK})
set(layer ${WORK}/platform/linux)
file(WRITE ${layer}/backend.h "#pragma once\n")
file(WRITE ${layer}/core/user32_shared.h "#pragma once\n")
file(WRITE ${layer}/core/keys.cpp "#include \"platform/linux/backend.h\"\n#include <vector>\n")
file(WRITE ${layer}/x11/display.h "#pragma once\n#include \"platform/linux/backend.h\"\n")
file(WRITE ${layer}/wayland/wayland.h "#pragma once\n#include <wayland-client.h>\n")
file(WRITE ${layer}/x11/events.cpp "#include \"platform/linux/x11/display.h\"\n")
file(WRITE ${layer}/wayland/input.cpp "#include \"platform/linux/wayland/wayland.h\"\n")
file(WRITE ${layer}/null/null.h "#pragma once\n#include \"../backend.h\"\n")

function(run_check expect_failure)
    execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(output "${out}${err}")
    if(expect_failure AND status EQUAL 0)
        message(FATAL_ERROR "the check passed a tree that crosses the seam:\n${output}")
    elseif(NOT expect_failure AND NOT status EQUAL 0)
        message(FATAL_ERROR "the check failed a tree that keeps to the seam:\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

run_check(FALSE)

file(APPEND ${layer}/x11/events.cpp "#include \"platform/linux/core/user32_shared.h\"\n")
file(APPEND ${layer}/wayland/input.cpp "#  include \"../core/user32_shared.h\"\n")
file(APPEND ${layer}/wayland/input.cpp "#include \"platform/linux/x11/display.h\"\n")
file(APPEND ${layer}/core/keys.cpp "#include \"platform/linux/wayland/wayland.h\"\n")
file(APPEND ${layer}/null/null.h "#include \"../core/user32_shared.h\"\n")
run_check(TRUE)
foreach(expected
        "platform/linux/x11/events.cpp: #include \"platform/linux/core/user32_shared.h\": a back end includes a core internal"
        "platform/linux/wayland/input.cpp: #  include \"../core/user32_shared.h\": a back end includes a core internal"
        "platform/linux/wayland/input.cpp: #include \"platform/linux/x11/display.h\": a back end includes another back end"
        "platform/linux/core/keys.cpp: #include \"platform/linux/wayland/wayland.h\": the core includes a back end"
        "platform/linux/null/null.h: #include \"../core/user32_shared.h\": a back end includes a core internal")
    string(FIND "${output}" "${expected}" at)
    if(at LESS 0)
        message(FATAL_ERROR "not named: ${expected}\nThe check said:\n${output}")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
message(STATUS "the include check names each crossing")
