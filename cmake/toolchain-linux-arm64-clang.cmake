# Linux arm64 (aarch64) built by Debian's clang (--target=aarch64-linux-gnu),
# with the sysroot, C++ library and linker of Debian's cross g++
# (g++-aarch64-linux-gnu): the compiler of a macOS arm64 slice on the
# libraries of Linux, so that its NEON kernels run here under qemu-user.
#   cmake -S . -B build-linux-arm64-clang --toolchain cmake/toolchain-linux-arm64-clang.cmake
include("${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-arm64.cmake")
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
