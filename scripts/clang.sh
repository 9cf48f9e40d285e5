#!/usr/bin/env bash
# The objects built by Debian's clang, the compiler of the macOS builds:
#   - the whole suite against a clang build (build-clang/);
#   - the golden renders and the signal objects' tests on every kernel
#     (scripts/kernels.sh clang, into build-clang-kernel-<kernel>/);
#   - arm64, NEON, built by clang, under qemu (scripts/platforms.sh
#     linux-arm64-clang); OMBREL_PLATFORMS=none leaves this part out.
# Installs clang when it is missing (as root).  Runs alone as well:
#   ./scripts/clang.sh
stage=clang
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
apt_install clang
say "$(clang++ --version | head -1)"
dir=$OMBREL_ROOT/build-clang
build "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
run_tests "$dir"
"$OMBREL_ROOT/scripts/kernels.sh" clang
[ "${OMBREL_PLATFORMS:-}" = none ] || "$OMBREL_ROOT/scripts/platforms.sh" linux-arm64-clang
