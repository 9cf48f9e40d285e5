#!/usr/bin/env bash
# Builds every object for the other platforms and runs the whole test suite
# against each build in a real Pd host of its kind:
#
#   linux-i386     Debian's 32-bit pd (puredata-core:i386, unpacked), then the
#                  suite again with every pd under valgrind
#   linux-arm64    Debian's arm64 pd under qemu-aarch64-static; the test
#                  programs run under qemu too
#
# Usage (as root, on Debian 12 amd64):
#   scripts/platforms.sh [linux-i386] [linux-arm64]
# With no argument: all of them, in that order.  Build trees: build-<platform>/.
# Downloads and the unpacked hosts are kept in $OMBREL_CACHE (default
# /var/cache/ombrel), so a second run is faster.
# Whatever cannot be set up fails the stage with a message; nothing is skipped.
set -euo pipefail

OMBREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${OMBREL_CACHE:-/var/cache/ombrel}
jobs=$(nproc 2>/dev/null || echo 2)
platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux-i386 linux-arm64)

say() { echo "== platforms: $* =="; }
die() { echo "platforms: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] ||
  die "needs root (apt-get, dpkg --add-architecture); OMBREL_PLATFORMS=none ./scripts/test.sh leaves this stage out"
mkdir -p "$CACHE"
# One setup at a time: other checkouts on this machine share the cache.
exec 9>"$CACHE/.lock"

apt=(apt-get -o DPkg::Lock::Timeout=600 -qq)
updated=0
apt_update() { [ $updated -eq 1 ] || { "${apt[@]}" update; updated=1; }; }

# apt_install PACKAGE[:ARCH]...: installs those not installed yet.
apt_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "installing: ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null \
    || die "apt-get install ${missing[*]} failed"
}

add_arch() {
  if ! dpkg --print-foreign-architectures | grep -qx "$1"; then
    dpkg --add-architecture "$1"
    updated=0
  fi
}

# unpack_pd ARCH: Debian's puredata-core of another architecture, unpacked
# (it cannot be installed beside the host's own Pd); prints its pd binary.
unpack_pd() {
  local arch=$1 dir="$CACHE/pd-$1"
  if [ ! -x "$dir/usr/lib/puredata/bin/pd" ]; then
    flock 9
    apt_update
    rm -rf "$dir" "$CACHE"/puredata-core_*_"$arch".deb
    (cd "$CACHE" && "${apt[@]}" download "puredata-core:$arch" >&2 2>/dev/null) \
      || die "apt-get download puredata-core:$arch failed"
    dpkg -x "$CACHE"/puredata-core_*_"$arch".deb "$dir"
    flock -u 9
  fi
  echo "$dir/usr/lib/puredata/bin/pd"
}

# build DIR [cmake arguments...]: configures and builds; the log is shown
# only when something fails.
build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  if ! { cmake -S "$OMBREL_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" &&
         cmake --build "$dir" -j "$jobs"; } >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    die "build of $dir failed"
  fi
  grep -E 'warning:' "$dir/build.log" >&2 || true
}

run_tests() {
  local dir=$1
  shift
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" || die "tests failed in $dir"
}

linux_i386() {
  say "Linux i386"
  add_arch i386
  apt_install g++-i686-linux-gnu cmake make libgtest-dev:i386 libc6:i386 libasound2:i386 \
              libjack-jackd2-0:i386 libportaudio2:i386 libc6-dbg:i386 valgrind
  local pd dir="$OMBREL_ROOT/build-linux-i386"
  pd=$(unpack_pd i386)
  build "$dir" --toolchain "$OMBREL_ROOT/cmake/toolchain-linux-i386.cmake" -DOMBREL_PD_COMMAND="$pd"
  # the 32-bit host refuses a 64-bit object: the tests do load these
  readelf -h "$dir/ombrel-audio/sofilt~.pd_linux" | grep -q 'Intel 80386' || die "not an i386 object"
  run_tests "$dir"
  say "Linux i386 under valgrind"
  OMBREL_VALGRIND=1 run_tests "$dir"
}

linux_arm64() {
  say "Linux arm64 (qemu)"
  add_arch arm64
  apt_install g++-aarch64-linux-gnu cmake make qemu-user-static libgtest-dev:arm64 \
              libc6:arm64 libasound2:arm64 libjack-jackd2-0:arm64 libportaudio2:arm64
  local pd dir="$OMBREL_ROOT/build-linux-arm64"
  pd=$(unpack_pd arm64)
  build "$dir" --toolchain "$OMBREL_ROOT/cmake/toolchain-linux-arm64.cmake" \
        "-DOMBREL_PD_COMMAND=qemu-aarch64-static;$pd"
  readelf -h "$dir/ombrel-audio/sofilt~.pd_linux" | grep -q 'AArch64' || die "not an arm64 object"
  run_tests "$dir"
}

case_platform() {
  case "$1" in
    linux-i386) linux_i386 ;;
    linux-arm64) linux_arm64 ;;
    *) die "unknown platform: $1 (linux-i386 linux-arm64)" ;;
  esac
}

for p in "${platforms[@]}"; do
  case_platform "$p"
done
say "done: ${platforms[*]}"
