#!/usr/bin/env bash
# Builds every object for Pd64 (PD_FLOATSIZE 64: t_float and t_sample
# double) into build-pd64/, against the m_pd.h of Debian unstable's
# puredata-dev, and runs the whole test suite against that build in Debian
# unstable's pd64 (puredata64-core), in a Debian unstable root.  The objects
# and the test programs are built on this machine; every Pd process the
# tests start runs in the root, through build-pd64/pd64-root.sh, while the
# whole run is in a mount namespace where the root has /proc, /dev, /tmp,
# this checkout and the cache at their own paths.  Then the message and
# bank-file fuzzers run against the same build in Pd64.
#
# The same objects are also built for Pd64 on the other platforms of
# scripts/platforms.sh (its cross compilers), into build-pd64-<platform>/,
# for their -64 deken packages (scripts/package.sh).  Linux i386 and arm64
# are tested too, in Debian unstable's pd64 of their architectures (an i386
# root; an unpacked arm64 tree under qemu-aarch64-static); no Windows Pd64
# host is run here.  OMBREL_PLATFORMS picks them as for that script
# ("none": none).
#
# Usage (as root, on Debian 12 amd64): scripts/pd64.sh [ctest arguments...]
# The root is kept in $OMBREL_CACHE (default /var/cache/ombrel).
set -euo pipefail

OMBREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${OMBREL_CACHE:-/var/cache/ombrel}
export OMBREL_ROOT CACHE
jobs=$(nproc 2>/dev/null || echo 2)

say() { echo "== pd64: $* =="; }
die() { echo "pd64: $*" >&2; exit 1; }
# build, in_root
source "$OMBREL_ROOT/scripts/stages.sh"

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot)"
mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"

# unstable_root [i386]: Debian unstable (minbase, amd64; or i386, as
# $CACHE/unstable-root-i386) with puredata-core, puredata64-core and
# puredata-dev, and an unprivileged user; made once in <root>.new, renamed
# when complete.  Prints the root's path and nothing else; progress goes to
# stderr.
unstable_root() {
  local arch=${1:-amd64} root="$CACHE/unstable-root"
  [ "$arch" = amd64 ] || root+="-$arch"
  if [ ! -x "$root/usr/lib/puredata/bin/pd64" ]; then
    flock 9
    command -v debootstrap >/dev/null ||
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -qq install -y debootstrap >&2 ||
      die "apt-get install debootstrap failed"
    rm -rf "$root" "$root.new"
    echo "debootstrap sid into $root.new" >&2
    debootstrap --variant=minbase --arch="$arch" \
      --include=puredata-core,puredata64-core,puredata-dev sid "$root.new" http://deb.debian.org/debian \
      >"$root.log" 2>&1 || { tail -20 "$root.log" >&2; die "debootstrap failed"; }
    chroot "$root.new" useradd -m ombrel >&2 || die "useradd in the unstable root failed"
    [ -x "$root.new/usr/lib/puredata/bin/pd64" ] || die "no pd64 in the unstable root"
    mv "$root.new" "$root"
    flock -u 9
  fi
  echo "$root"
}

# unpacked_unstable ARCH: Debian unstable's Pd of another architecture with
# what it needs (debootstrap's first stage, then the packages it fetched,
# unpacked), for qemu-user's -L: nothing there is configured or run as a
# root.  Made once in $CACHE/unstable-tree-ARCH; prints its path.
unpacked_unstable() {
  local tree="$CACHE/unstable-tree-$1" deb
  if [ ! -e "$tree/usr/bin/puredata64" ]; then
    flock 9
    rm -rf "$tree" "$tree.new"
    echo "debootstrap --foreign sid ($1) into $tree.new" >&2
    debootstrap --foreign --variant=minbase --arch="$1" --include=puredata-core,puredata64-core \
      sid "$tree.new" http://deb.debian.org/debian >"$tree.log" 2>&1 ||
      { tail -20 "$tree.log" >&2; die "debootstrap --foreign ($1) failed"; }
    for deb in "$tree.new"/var/cache/apt/archives/*.deb; do
      dpkg -x "$deb" "$tree.new" || die "cannot unpack $deb"
    done
    [ -e "$tree.new/usr/bin/puredata64" ] || die "no pd64 in the unpacked $1 tree"
    mv "$tree.new" "$tree"
    flock -u 9
  fi
  echo "$tree"
}

root=$(unstable_root)
dir="$OMBREL_ROOT/build-pd64"
mkdir -p "$dir"
# host_command ROOT DIR PD: writes DIR/<PD>-root.sh, which starts ROOT's
# /usr/lib/puredata/bin/<PD> in the caller's folder (the same path inside the
# root); with --as-nobody first it drops to nobody:nogroup, no other groups,
# inside the root, once the chroot is done.
host_command() {
  cat >"$2/$3-root.sh" <<EOS
#!/bin/sh
# written by scripts/pd64.sh: Debian unstable's $3, in $(printf %q "$1")
user=""
if [ "\${1:-}" = --as-nobody ]; then
  shift
  user="setpriv --reuid=nobody --regid=nogroup --clear-groups --"
fi
exec chroot $(printf %q "$1") /bin/sh -c 'cd "\$1" && shift && exec "\$@"' sh "\$PWD" \$user /usr/lib/puredata/bin/$3 "\$@"
EOS
  chmod +x "$2/$3-root.sh"
}
host_command "$root" "$dir" pd64
host_command "$root" "$dir" pd
# The objects of the single-precision build, when there is one, are shown
# refused by Pd64, and these by the root's single-precision pd.
single=()
[ -f "$OMBREL_ROOT/build/ombrel-package-info.cmake" ] &&
  single=(-DOMBREL_SINGLE_BUILD="$OMBREL_ROOT/build" -DOMBREL_SINGLE_PD_COMMAND="$dir/pd-root.sh")
say "build for Pd64 (build-pd64/)"
build "$dir" -DOMBREL_FLOATSIZE=64 -DPD_INCLUDE_DIR="$root/usr/include/pd" \
      -DOMBREL_PD_COMMAND="$dir/pd64-root.sh" \
      "-DOMBREL_PD_COMMAND_AS_NOBODY=$dir/pd64-root.sh;--as-nobody" "${single[@]}"
readelf -h "$dir/ombrel-audio/sofilt~.linux-amd64-64.so" | grep -q 'X86-64' || die "not an x86-64 object"
say "the suite in Pd64 $(chroot "$root" dpkg-query -W -f='${Version}' puredata64-core)"
in_root "$root" ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" || die "tests failed in Pd64"
# The short fuzzing runs of the test command (scripts/fuzz.sh) on this
# build, unsanitized, in Pd64: message sequences (a crash or a hang fails)
# and mutated bank files read, dumped, written and read again.
say "fuzzing in Pd64"
in_root "$root" "$dir/tests/fuzz/ombrel_fuzz" sequences 1 300 "$jobs" || die "the message fuzzer failed in Pd64"
in_root "$root" "$dir/tests/fuzz/ombrel_fuzz" files 1 300 "$jobs" || die "the bank-file fuzzer failed in Pd64"
platforms=(${OMBREL_PLATFORMS:-linux-i386 linux-arm64 windows-i386 windows-amd64})
[ "${platforms[*]}" = none ] && platforms=()
for p in ${platforms[@]+"${platforms[@]}"}; do
  case "$p" in
    linux-i386) compiler=i686-linux-gnu-g++ ;;
    linux-arm64) compiler=aarch64-linux-gnu-g++ ;;
    windows-i386) compiler=i686-w64-mingw32-g++ ;;
    windows-amd64) compiler=x86_64-w64-mingw32-g++ ;;
    *) die "unknown platform: $p" ;;
  esac
  command -v "$compiler" >/dev/null || die "no $compiler (scripts/platforms.sh $p installs it)"
  cross="$OMBREL_ROOT/build-pd64-$p"
  case "$p" in
    windows-*)
      say "build for Pd64 on $p (build-pd64-$p/, not run here)"
      build "$cross" --toolchain "$OMBREL_ROOT/cmake/toolchain-$p.cmake" \
            -DOMBREL_FLOATSIZE=64 -DPD_INCLUDE_DIR="$root/usr/include/pd" -DBUILD_TESTING=OFF
      continue ;;
  esac
  # Linux i386 and arm64: the objects and the probes cross-built, the test
  # programs built for this machine (build-pd64-<platform>/tests-on-host/),
  # every Pd process in Debian unstable's pd64 of that architecture: in an
  # i386 unstable root, or under qemu-aarch64-static with an unpacked arm64
  # tree as its -L.
  say "build for Pd64 on $p (build-pd64-$p/)"
  arch=${p#linux-}
  build "$cross" --toolchain "$OMBREL_ROOT/cmake/toolchain-$p.cmake" \
        -DOMBREL_FLOATSIZE=64 -DPD_INCLUDE_DIR="$root/usr/include/pd" -DBUILD_TESTING=ON -DOMBREL_TEST_PROGRAMS=OFF
  readelf -h "$cross/ombrel-audio/sofilt~.linux-$arch-64.so" | grep -qE 'Intel 80386|AArch64' ||
    die "not an $arch object"
  if [ "$arch" = i386 ]; then
    host=$(unstable_root i386)
    host_command "$host" "$cross" pd64
    command=(-DOMBREL_PD_COMMAND="$cross/pd64-root.sh" "-DOMBREL_PD_COMMAND_AS_NOBODY=$cross/pd64-root.sh;--as-nobody")
    run=(in_root "$host")
  else
    command -v qemu-aarch64-static >/dev/null || die "no qemu-aarch64-static (scripts/platforms.sh linux-arm64 installs it)"
    host=$(unpacked_unstable arm64)
    command=("-DOMBREL_PD_COMMAND=qemu-aarch64-static;-L;$host;$host/usr/lib/puredata/bin/pd64")
    run=()
  fi
  build "$cross/tests-on-host" -DOMBREL_FLOATSIZE=64 -DPD_INCLUDE_DIR="$root/usr/include/pd" \
        -DOMBREL_TEST_OBJECTS="$cross" -DOMBREL_TEST_EXTENSION=".linux-$arch-64.so" "${command[@]}"
  say "the suite in Pd64 $(ls "$host"/var/cache/apt/archives/puredata64-core_*.deb 2>/dev/null |
                          sed 's/.*core_\(.*\)_.*/\1/' | head -1), $arch"
  ${run[@]+"${run[@]}"} ctest --test-dir "$cross/tests-on-host" -j "$jobs" --output-on-failure "$@" ||
    die "tests failed in Pd64 ($arch)"
done
say "done"
