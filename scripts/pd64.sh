#!/usr/bin/env bash
# Builds every object for Pd64 (PD_FLOATSIZE 64: t_float and t_sample
# double) into build-pd64/, against the m_pd.h of Debian unstable's
# puredata-dev, and runs the whole test suite against that build in Debian
# unstable's pd64 (puredata64-core), in a Debian unstable root.  The objects
# and the test programs are built on this machine; every Pd process the
# tests start runs in the root, through build-pd64/pd64-root.sh, while the
# whole run is in a mount namespace where the root has /proc, /dev, /tmp,
# this checkout and the cache at their own paths.  Then every perform
# kernel is built and checked in Pd64 (scripts/kernels.sh, GCC and clang),
# and the message and bank-file fuzzers run against the build in Pd64.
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
stage=pd64
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# unpacked_unstable ARCH: Debian unstable's Pd of another architecture with
# what it needs (debootstrap's first stage, then the packages it fetched,
# unpacked), for qemu-user's -L: nothing there is configured or run as a
# root.  Made once in $CACHE/unstable-tree-ARCH; prints its path.
unpacked_unstable() { cache_entry "unstable-tree-$1" usr/bin/puredata64 make_unpacked_tree "$1"; }
make_unpacked_tree() {
  local arch=$1 into=$2 deb
  apt_install debootstrap
  debootstrap --foreign --variant=minbase --arch="$arch" --include=puredata-core,puredata64-core \
    unstable "$into" "$(mirror)" >"$into.log" 2>&1 ||
    { tail -20 "$into.log" >&2; echo "debootstrap --foreign ($arch) failed" >&2; return 1; }
  for deb in "$into"/var/cache/apt/archives/*.deb; do
    dpkg -x "$deb" "$into" || return 1
  done
  rm -f "$into.log"
}

root=$(unstable_root)
dir="$OMBREL_ROOT/build-pd64"
mkdir -p "$dir"
root_pd_command "$root" pd64 "$dir/pd64-root.sh"
root_pd_command "$root" pd "$dir/pd-root.sh"
# The objects of the single-precision build, when there is one, are shown
# refused by Pd64, and these by the root's single-precision pd.
single=()
[ -f "$OMBREL_ROOT/build/ombrel-package-info.cmake" ] &&
  single=(-DOMBREL_SINGLE_BUILD="$OMBREL_ROOT/build" -DOMBREL_SINGLE_PD_COMMAND="$dir/pd-root.sh")
say "build for Pd64 (build-pd64/)"
build "$dir" -DOMBREL_FLOATSIZE=64 -DPD_INCLUDE_DIR="$root/usr/include/pd" \
      -DOMBREL_PD_COMMAND="$dir/pd64-root.sh" -DOMBREL_PD_SWITCHES_USER=ON "${single[@]}"
readelf -h "$dir/ombrel-audio/sofilt~.linux-amd64-64.so" | grep -q 'X86-64' || die "not an x86-64 object"
say "the suite in Pd64 $(chroot "$root" dpkg-query -W -f='${Version}' puredata64-core)"
in_root "$root" ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" || die "tests failed in Pd64"
# Every perform kernel of the double build (lanes of doubles: 2 in 16
# bytes, 4 in 32) against the double golden renders, in Pd64, with GCC and
# with clang.
for compiler in gcc clang; do
  [ "$compiler" = clang ] && ! command -v clang++ >/dev/null && apt_install clang
  say "every kernel in Pd64, $compiler"
  in_root "$root" "$OMBREL_ROOT/scripts/kernels.sh" "$compiler" 64 -DPD_INCLUDE_DIR="$root/usr/include/pd" \
          -DOMBREL_PD_COMMAND="$dir/pd64-root.sh" -DOMBREL_PD_SWITCHES_USER=ON ||
    die "a kernel failed in Pd64 ($compiler)"
done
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
    linux-i386) compiler=i686-linux-gnu-g++ package=g++-i686-linux-gnu ;;
    linux-arm64) compiler=aarch64-linux-gnu-g++ package=g++-aarch64-linux-gnu ;;
    windows-i386) compiler=i686-w64-mingw32-g++ package=g++-mingw-w64-i686 ;;
    windows-amd64) compiler=x86_64-w64-mingw32-g++ package=g++-mingw-w64-x86-64 ;;
    *) die "unknown platform: $p" ;;
  esac
  command -v "$compiler" >/dev/null || apt_install "$package"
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
    host=$(debian_root unstable-root-i386 i386 unstable "puredata-core puredata64-core")
    root_pd_command "$host" pd64 "$cross/pd64-root.sh"
    command=(-DOMBREL_PD_COMMAND="$cross/pd64-root.sh" -DOMBREL_PD_SWITCHES_USER=ON)
    run=(in_root "$host")
  else
    apt_install qemu-user-static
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
