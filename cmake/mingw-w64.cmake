# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix).
# The POSIX thread model: std::thread and std::mutex need it with GCC 12.
#
# QOR_WINDOWS_PREFIX names the folder of the Windows libraries (./dev setup --windows makes it);
# the sysroot is searched as well, for Debian's zlib (libz-mingw-w64-dev).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QOR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QOR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QOR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QOR_MINGW}-windres)
set(CMAKE_AR ${QOR_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QOR_MINGW}-ranlib CACHE FILEPATH "")

# try_compile projects see only the cache and the environment, not this file's variables.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QOR_WINDOWS_PREFIX)
if(NOT QOR_WINDOWS_PREFIX AND DEFINED ENV{QOR_WINDOWS_PREFIX})
  set(QOR_WINDOWS_PREFIX $ENV{QOR_WINDOWS_PREFIX})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${QOR_MINGW} ${QOR_WINDOWS_PREFIX})
# Programs are the build machine's (moc, pkg-config); libraries, headers and packages only the
# Windows ones, never /usr/lib's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files only.
if(QOR_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${QOR_WINDOWS_PREFIX}/lib/pkgconfig)
endif()

# The C libraries are linked statically: no DLLs of theirs to ship or to find.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

