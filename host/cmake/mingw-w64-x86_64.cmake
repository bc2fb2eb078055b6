# Cross-compiling for Windows on x86-64 with Debian's MinGW-w64 (the POSIX-threads
# variant, for std::thread): cmake -DCMAKE_TOOLCHAIN_FILE=host/cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAZU_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAZU_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAZU_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAZU_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAZU_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthreads linked in: the programs need no MinGW DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine on the build machine, in the prefix scripts/wine-prefix.sh
# makes (TAZU_WINE_PREFIX), with nothing that prompts or logs.
find_program(TAZU_WINE NAMES wine wine64)
if(TAZU_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TAZU_WINE}")
endif()
set(TAZU_WINE_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../build-win/wine" CACHE PATH "Wine prefix of the Windows tests")
set(TAZU_WINE_ENVIRONMENT "WINEPREFIX=${TAZU_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
