#!/usr/bin/env bash
# Builds the signal objects once per perform kernel (OMBREL_KERNEL=scalar,
# vector, wide) and runs the golden renders and the signal objects' tests
# against each, so that every path the load-time choice can take gives the
# same output words.  The golden renders also check that the objects run the
# kernel forced.  The wide (AVX2)
# kernel runs only on a CPU that has AVX2; elsewhere it is built and the skip
# is said.
#
#   ./scripts/kernels.sh [gcc|clang]
#
# gcc (the default): the system's cc and c++, into build-kernel-<kernel>/;
# clang: Debian's clang and clang++, into build-clang-kernel-<kernel>/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
compiler=${1:-gcc}
case "$compiler" in
  gcc) prefix=build-kernel; compilers=() ;;
  clang) prefix=build-clang-kernel; compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "kernels.sh: unknown compiler: $compiler (gcc or clang)" >&2; exit 1 ;;
esac
tests=(golden_audio_test multichannel_test fetchcub_test wavecub_test wavefilt_test sofilt_test oscillators_test
       cubic_unit_test golden_control_test curvramp_test)
targets=(fetchcub_tilde wavecub_tilde wavefilt_tilde sofilt_tilde curvramp "${tests[@]}")
for kernel in scalar vector wide; do
  dir="$root/$prefix-$kernel"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DOMBREL_KERNEL=$kernel \
        ${compilers[@]+"${compilers[@]}"} >/dev/null
  if ! cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    echo "$compiler, kernel $kernel: build failed" >&2
    exit 1
  fi
  grep -E 'warning:' "$dir/build.log" >&2 || true
  if [ "$kernel" = wide ] && ! grep -qw avx2 /proc/cpuinfo; then
    echo "$compiler, kernel wide: built; not run, this CPU has no AVX2"
    continue
  fi
  for t in "${tests[@]}"; do
    if ! "$dir/tests/$t" --gtest_brief=1 >"$dir/$t.log" 2>&1; then
      cat "$dir/$t.log" >&2
      echo "$compiler, kernel $kernel: $t failed" >&2
      exit 1
    fi
  done
  echo "$compiler, kernel $kernel: ${#tests[@]} test programs passed"
done
