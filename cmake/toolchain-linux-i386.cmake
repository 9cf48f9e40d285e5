# Linux i386 with Debian's cross compiler (g++-i686-linux-gnu); Debian's
# :i386 packages (libgtest-dev:i386) are found in the multiarch folders.
#   cmake -S . -B build-linux-i386 --toolchain cmake/toolchain-linux-i386.cmake
# SSE2 arithmetic (-msse2 -mfpmath=sse) is set by the project itself for
# every 32-bit x86 build, so it holds with any CMAKE_CXX_FLAGS.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# i386 programs run on an x86-64 kernel as they are: no emulator.
