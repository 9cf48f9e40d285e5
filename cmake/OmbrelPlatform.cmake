# The CPU by the name Pd and deken give it: amd64, i386, arm64, armv7.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" OMBREL_CPU)
if(OMBREL_CPU MATCHES "^(x86_64|amd64|x64)$")
  set(OMBREL_CPU amd64)
elseif(OMBREL_CPU MATCHES "^(i[3-6]86|x86)$")
  set(OMBREL_CPU i386)
elseif(OMBREL_CPU MATCHES "^(aarch64|arm64)$")
  set(OMBREL_CPU arm64)
elseif(OMBREL_CPU MATCHES "^armv7")
  set(OMBREL_CPU armv7)
endif()

# Compile flags that every build of every target gets, whatever the
# toolchain and whatever CMAKE_CXX_FLAGS a user passes: the objects promise
# the same output words on every platform.
#
# - No contraction of a * b + c into one fused multiply-add: g++ contracts
#   by default on aarch64 (and clang on arm64 macOS), which rounds once where
#   the source rounds twice.
# - 32-bit x86: SSE2 arithmetic instead of the x87 unit, whose 80-bit
#   registers round differently.  Every x86 CPU since 2001 has SSE2.
# - Windows on x86 with GCC (mingw-w64): every aligned vector move assembled
#   as an unaligned one.  64-bit Windows promises a stack aligned to 16 bytes
#   only, and GCC cannot realign it there, yet it places 32-byte register
#   spills as if it were aligned to 32: an aligned move to such a slot would
#   fault in the AVX2 kernels.  Unaligned moves cost nothing on aligned data,
#   and the other VEX-encoded instructions never need an aligned operand, so
#   whatever the compiler assumes, no instruction depends on it.  (Binutils
#   2.40 has the option; with an older assembler the AVX2 kernels are left
#   out.  scripts/platforms.sh checks the DLLs for aligned moves.)
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang" OR CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffp-contract=off)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|X86|x86_64|AMD64|amd64)$")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      add_compile_options(-msse2 -mfpmath=sse)
    endif()
    if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      include(CheckCXXCompilerFlag)
      check_cxx_compiler_flag(-Wa,-muse-unaligned-vector-move OMBREL_HAVE_UNALIGNED_VECTOR_MOVE)
      if(OMBREL_HAVE_UNALIGNED_VECTOR_MOVE)
        add_compile_options(-Wa,-muse-unaligned-vector-move)
      else()
        message(STATUS "The assembler lacks -muse-unaligned-vector-move (binutils 2.40): no AVX2 kernels")
        add_compile_definitions(OMBREL_LANES_NO_WIDE=1)
      endif()
    endif()
  endif()
endif()

# Windows: the objects import the host's functions and data from pd.dll.
# PD_LIBRARY names Pd's import library (pd.lib, libpd.dll.a, or pd.dll
# itself for mingw); by default one is made here from cmake/pd.def, the
# exports of pd.dll with its data symbols marked DATA.
if(WIN32)
  set(PD_LIBRARY "" CACHE FILEPATH
      "Pd's import library (pd.lib, libpd.dll.a or pd.dll); empty: made from cmake/pd.def")
  add_library(pd INTERFACE)
  if(PD_LIBRARY)
    target_link_libraries(pd INTERFACE "${PD_LIBRARY}")
  else()
    if(NOT CMAKE_DLLTOOL)
      message(FATAL_ERROR "dlltool not found: set CMAKE_DLLTOOL or -DPD_LIBRARY=<pd import library>")
    endif()
    set(pd_implib "${CMAKE_BINARY_DIR}/libpd.dll.a")
    add_custom_command(OUTPUT "${pd_implib}"
      COMMAND "${CMAKE_DLLTOOL}" --input-def "${CMAKE_CURRENT_LIST_DIR}/pd.def"
              --dllname pd.dll --output-lib "${pd_implib}"
      DEPENDS "${CMAKE_CURRENT_LIST_DIR}/pd.def"
      COMMENT "Import library of pd.dll")
    add_custom_target(pd_implib DEPENDS "${pd_implib}")
    target_link_libraries(pd INTERFACE "${pd_implib}")
    add_dependencies(pd pd_implib)
  endif()
endif()
