# Cross-building for 64-bit Windows with Debian's mingw-w64:
#   cmake -DCMAKE_TOOLCHAIN_FILE=<this file> ...
# The compilers are the posix-threads flavour where it is installed
# (g++-mingw-w64-x86-64-posix: std::thread works, and the launcher runtime is
# built and tested with it), else whatever x86_64-w64-mingw32-gcc names; the
# system's choice between the two is left as it is.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_PREFIX x86_64-w64-mingw32)
find_program(MINGW_C_COMPILER NAMES ${MINGW_PREFIX}-gcc-posix ${MINGW_PREFIX}-gcc NO_CMAKE_FIND_ROOT_PATH)
find_program(MINGW_CXX_COMPILER NAMES ${MINGW_PREFIX}-g++-posix ${MINGW_PREFIX}-g++ NO_CMAKE_FIND_ROOT_PATH)
if(NOT MINGW_C_COMPILER OR NOT MINGW_CXX_COMPILER)
  message(FATAL_ERROR "no mingw-w64 compiler for x86-64 found: on Debian, apt-get install g++-mingw-w64-x86-64-posix")
endif()
set(CMAKE_C_COMPILER ${MINGW_C_COMPILER})
set(CMAKE_CXX_COMPILER ${MINGW_CXX_COMPILER})
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
