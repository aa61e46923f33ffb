# The i686 module's build: clang for the mingw-w64 target, with mingw-w64's
# headers, import libraries and binutils and the C++ headers of its GCC (the
# module uses no C++ library code, only headers such as <new>).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
file(GLOB TUV_MINGW_GCC_DIR /usr/lib/gcc/i686-w64-mingw32/*-posix)
if(NOT TUV_MINGW_GCC_DIR)
  message(FATAL_ERROR "the i686 mingw-w64 GCC (g++-mingw-w64-i686-posix) is missing")
endif()
list(GET TUV_MINGW_GCC_DIR 0 TUV_MINGW_GCC_DIR)
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${TUV_MINGW_GCC_DIR}/include/c++ -isystem ${TUV_MINGW_GCC_DIR}/include/c++/i686-w64-mingw32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${TUV_MINGW_GCC_DIR} -static -static-libgcc")
