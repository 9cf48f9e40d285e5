# Compile flags that every build of every target gets, whatever the
# toolchain and whatever CMAKE_CXX_FLAGS a user passes: the objects promise
# the same output words on every platform.
#
# - No contraction of a * b + c into one fused multiply-add: g++ contracts
#   by default on aarch64 (and clang on arm64 macOS), which rounds once where
#   the source rounds twice.
# - 32-bit x86: SSE2 arithmetic instead of the x87 unit, whose 80-bit
#   registers round differently.  Every x86 CPU since 2001 has SSE2.
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang" OR CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffp-contract=off)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|X86|x86_64|AMD64|amd64)$")
    add_compile_options(-msse2 -mfpmath=sse)
  endif()
endif()
