# Linux arm64 (aarch64) with Debian's cross compiler (g++-aarch64-linux-gnu);
# Debian's :arm64 packages (libgtest-dev:arm64) are found in the multiarch
# folders.  Test programs run under qemu-user (qemu-user-static).
#   cmake -S . -B build-linux-arm64 --toolchain cmake/toolchain-linux-arm64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
find_program(OMBREL_QEMU_AARCH64 qemu-aarch64-static qemu-aarch64)
if(OMBREL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${OMBREL_QEMU_AARCH64}")
endif()
