# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix,
# the variant whose std::thread runs on winpthreads):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Executables are linked statically (libstdc++, libgcc, winpthreads), so they
# run without the MinGW DLLs beside them. Where wine64 is installed, CTest
# runs them through cmake/wine-run.sh: headless, in the Wine prefix
# KBGRID_WINEPREFIX (default: wineprefix/ in the build tree).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(KBGRID_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KBGRID_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KBGRID_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KBGRID_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KBGRID_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KBGRID_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(KBGRID_WINE64)
    set(KBGRID_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
        "Wine prefix the Windows test binaries run in")
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${KBGRID_WINEPREFIX})
  endif()
endif()
