#!/usr/bin/env bash
# The objects built by Debian's clang, the compiler of the macOS builds:
#   - the whole suite against a clang build (build-clang/);
#   - the golden renders and the signal objects' tests on every kernel
#     (scripts/kernels.sh clang, into build-clang-kernel-<kernel>/);
#   - arm64, NEON, built by clang, under qemu (scripts/platforms.sh
#     linux-arm64-clang); OMBREL_PLATFORMS=none leaves this part out.
# Installs clang when it is missing (as root).  Runs alone as well:
#   ./scripts/clang.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
if ! command -v clang++ >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "clang: missing; run:  sudo apt-get install -y clang" >&2
    exit 1
  fi
  echo "installing: clang"
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq clang >/dev/null
fi
echo "== clang: $(clang++ --version | head -1) =="
dir=$root/build-clang
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ >/dev/null
if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
  cat "$dir/build.log" >&2
  echo "clang: build failed" >&2
  exit 1
fi
grep -E 'warning:' "$dir/build.log" >&2 || true
ctest --test-dir "$dir" -j "$jobs" --output-on-failure
"$root/scripts/kernels.sh" clang
[ "${OMBREL_PLATFORMS:-}" = none ] || "$root/scripts/platforms.sh" linux-arm64-clang
