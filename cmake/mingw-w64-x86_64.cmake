# Cross-building for 64-bit Windows with Debian's mingw-w64 (the POSIX-thread
# compilers, for std::thread in the tests), libraries looked for only in the
# prefix the dependencies were built into (MORVALEN_WINDOWS_PREFIX), and the
# tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw}-windres)
set(CMAKE_AR ${mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${mingw}-objdump CACHE FILEPATH "")

if(DEFINED ENV{MORVALEN_WINDOWS_PREFIX})
  set(MORVALEN_WINDOWS_PREFIX $ENV{MORVALEN_WINDOWS_PREFIX} CACHE PATH "Where the dependencies are installed")
endif()
# Passed on to the checks CMake compiles, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVALEN_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw} ${MORVALEN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: the programs carry their libraries with them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
if(MORVALEN_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${MORVALEN_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(PKG_CONFIG_ARGN --static)

# Every executable linked whole: no libgcc, libstdc++ or winpthread DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
