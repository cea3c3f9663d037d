# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 toolchain (g++-mingw-w64-x86-64):
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVANE_MINGW_PREFIX x86_64-w64-mingw32)

# Debian ships two flavours of the compiler. The "-posix" one has the full C++ thread library
# (std::thread, std::mutex) on winpthreads; "-win32" lacks it in GCC 12. Take the posix one when it
# is there, the distribution's default otherwise.
find_program(QUORVANE_MINGW_CXX NAMES ${QUORVANE_MINGW_PREFIX}-g++-posix ${QUORVANE_MINGW_PREFIX}-g++
             REQUIRED)
find_program(QUORVANE_MINGW_CC NAMES ${QUORVANE_MINGW_PREFIX}-gcc-posix ${QUORVANE_MINGW_PREFIX}-gcc)
find_program(QUORVANE_MINGW_RC NAMES ${QUORVANE_MINGW_PREFIX}-windres)
set(CMAKE_CXX_COMPILER ${QUORVANE_MINGW_CXX})
if(QUORVANE_MINGW_CC)
    set(CMAKE_C_COMPILER ${QUORVANE_MINGW_CC})
endif()
if(QUORVANE_MINGW_RC)
    set(CMAKE_RC_COMPILER ${QUORVANE_MINGW_RC})
endif()

# Headers and libraries come from the MinGW-w64 sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

