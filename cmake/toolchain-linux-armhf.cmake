# Linux 32-bit ARM (ARMv7, hard float: Raspberry Pi OS 32-bit, Bela and other
# ARMv7 boards) with Debian's cross compiler (g++-arm-linux-gnueabihf);
# Debian's :armhf packages (libgtest-dev:armhf) are found in the multiarch
# folders.  Test programs run under qemu-user (qemu-user-static).
#   cmake -S . -B build-linux-armhf --toolchain cmake/toolchain-linux-armhf.cmake
# NEON flushes denormals to zero and has no double lanes, so this build runs
# the scalar kernel (ombrel-lanes.h has vector lanes only where they give the
# scalar loop's words); scalar float arithmetic goes to VFP, which keeps
# denormals (g++ vectorizes float code for NEON only under
# -funsafe-math-optimizations, which the project never sets).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
find_program(OMBREL_QEMU_ARM qemu-arm-static qemu-arm)
if(OMBREL_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${OMBREL_QEMU_ARM}")
endif()
