# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers, the
# ones with the POSIX thread model (std::thread and std::mutex need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELO2_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELO2_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELO2_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KELO2_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW tree and from the folders listed
# in CMAKE_PREFIX_PATH, never from the build machine's own /usr; programs run
# during the build are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${KELO2_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
