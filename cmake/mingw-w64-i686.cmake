# Cross build of the 32-bit Windows library (velmorandix.dll, PE32 i386) with
# mingw-w64:
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
#         -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-win
#
# Debian: apt-get install g++-mingw-w64-i686
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VMX_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VMX_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VMX_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${VMX_MINGW_TRIPLET}-windres)

# Headers and libraries come from the mingw-w64 tree only; programs (the
# compilers' helpers) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VMX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
