# Windows x86-64 with Debian's mingw-w64 (g++-mingw-w64-x86-64).
#   cmake -S . -B build-windows-amd64 --toolchain cmake/toolchain-windows-amd64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OMBREL_MINGW x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/toolchain-windows.cmake")
