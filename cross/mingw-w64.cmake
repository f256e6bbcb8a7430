# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compiler.
#
# KAVO_WINDOWS_PREFIX names the unpacked folder of Windows libraries
# (qt6-mingw/: Qt, libarchive, zlib, libsodium); scripts/cross-windows
# passes it. Qt's own tools (moc, rcc, uic) are the host's:
#   -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The POSIX thread model: the standard library has std::mutex and std::thread.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(KAVO_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KAVO_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${KAVO_WINDOWS_PREFIX})
endif()
# The try-compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KAVO_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
