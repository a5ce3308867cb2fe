# Cross build for 64-bit Windows with Debian's MinGW-w64 in its posix-threads flavour (std::thread
# needs it); the programs it builds run under Wine. Used by the "windows" preset.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# MinGW's runtime DLLs (libstdc++, libgcc, winpthread) lie where Windows and Wine do not look: every
# program carries its runtime instead.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest, and the discovery of the GoogleTest cases, start the programs through Wine. Wine keeps a
# Windows file name on the Linux side in the character set of its locale: in the C locale, which an
# unset LANG gives, no program under it can make a file with a Cyrillic or emoji name. So Wine runs in
# a UTF-8 locale, where it holds every name, as a Windows file system does.
find_program(MORVANE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(MORVANE_ENV NAMES env NO_CMAKE_FIND_ROOT_PATH)
if(MORVANE_WINE AND MORVANE_ENV)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVANE_ENV} LC_ALL=C.UTF-8 ${MORVANE_WINE})
endif()
