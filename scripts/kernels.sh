#!/usr/bin/env bash
# Builds the signal objects once per perform kernel (OMBREL_KERNEL=scalar,
# vector, wide) and runs the golden renders and the signal objects' tests
# against each, so that every path the load-time choice can take gives the
# same output words.  The golden renders also check that the objects run the
# kernel forced.  The wide (AVX2)
# kernel runs only on a CPU that has AVX2; elsewhere it is built and the skip
# is said.
#
#   ./scripts/kernels.sh [gcc|clang] [32|64 [cmake arguments...]]
#
# gcc (the default): the system's cc and c++, into build-kernel-<kernel>/;
# clang: Debian's clang and clang++, into build-clang-kernel-<kernel>/.
# 64: the build for Pd64 (double samples: lanes of doubles), into
# build-pd64-kernel-<kernel>/ (build-pd64-clang-kernel-<kernel>/), with the
# cmake arguments that give it its headers and its host; scripts/pd64.sh
# runs it so, in its Debian unstable root.
#
# OMBREL_KERNELS_PD=<pd command>: only the golden renders and the
# multichannel cases, in that host (0.54 or later; scripts/hosts.sh pd-0.55
# runs them so), into <prefix>-mc-<kernel>/: the channel kernels run only
# where the host gives several channels, which Debian 12's 0.53 never does.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
compiler=${1:-gcc}
floatsize=${2:-32}
shift $(($# < 2 ? $# : 2))
case "$compiler" in
  gcc) prefix=build-kernel; compilers=() ;;
  clang) prefix=build-clang-kernel; compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "kernels.sh: unknown compiler: $compiler (gcc or clang)" >&2; exit 1 ;;
esac
case "$floatsize" in
  32) name=$compiler; extra=() ;;
  64) prefix=build-pd64-${prefix#build-}; name="$compiler, Pd64"; extra=(-DOMBREL_FLOATSIZE=64 "$@") ;;
  *) echo "kernels.sh: unknown float size: $floatsize (32 or 64)" >&2; exit 1 ;;
esac
tests=(golden_audio_test multichannel_test fetchcub_test wavecub_test wavefilt_test sofilt_test oscillators_test
       cubic_unit_test golden_control_test curvramp_test)
mc_pd=${OMBREL_KERNELS_PD:-}
if [ -n "$mc_pd" ]; then
  prefix=$prefix-mc; name="$name, multichannel"; tests=(golden_audio_test multichannel_test)
  extra+=(-DOMBREL_PD_COMMAND="$mc_pd")
fi
targets=(fetchcub_tilde wavecub_tilde wavefilt_tilde sofilt_tilde curvramp "${tests[@]}")
for kernel in scalar vector wide; do
  dir="$root/$prefix-$kernel"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DOMBREL_KERNEL=$kernel \
        ${compilers[@]+"${compilers[@]}"} ${extra[@]+"${extra[@]}"} >/dev/null
  if ! cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    echo "$name, kernel $kernel: build failed" >&2
    exit 1
  fi
  grep -E 'warning:' "$dir/build.log" >&2 || true
  if [ "$kernel" = wide ] && ! grep -qw avx2 /proc/cpuinfo; then
    echo "$name, kernel wide: built; not run, this CPU has no AVX2"
    continue
  fi
  for t in "${tests[@]}"; do
    if ! "$dir/tests/$t" --gtest_brief=1 >"$dir/$t.log" 2>&1; then
      cat "$dir/$t.log" >&2
      echo "$name, kernel $kernel: $t failed" >&2
      exit 1
    fi
  done
  echo "$name, kernel $kernel: ${#tests[@]} test programs passed"
done
