# Windows i386 with Debian's mingw-w64 (g++-mingw-w64-i686).
#   cmake -S . -B build-windows-i386 --toolchain cmake/toolchain-windows-i386.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(OMBREL_MINGW i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/toolchain-windows.cmake")
