# Shared part of the Windows cross toolchains: set MINGW_TRIPLET, then include
# this file. The "-posix" compilers are GCC's POSIX thread model, whose C++
# library has std::mutex and std::thread (GoogleTest needs them). Everything is
# linked statically, so the executables need only KERNEL32 and the C runtime
# (msvcrt) of every Windows installation.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Libraries, headers and CMake packages come from the cross root only, never
# from the build machine's /usr; programs run at build time are the build
# machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
