#!/usr/bin/env bash
# Builds every object for the other platforms and runs the whole test suite
# against each build in a real Pd host of its kind:
#
#   linux-i386     Debian's 32-bit pd (puredata-core:i386, unpacked), then the
#                  suite again with every pd under valgrind
#   linux-arm64    Debian's arm64 pd under qemu-aarch64-static; the test
#                  programs run under qemu too
#   linux-arm64-clang  the same built by Debian's clang (--target), whose
#                  NEON kernels a macOS arm64 build gets
#   windows-i386   pd.com built with mingw-w64 from Debian's Pd source, under
#                  wine in an i386 Debian chroot; the test programs are built
#                  for this machine and start that pd.com for every case
#   windows-amd64  the same, 64-bit, under this machine's own wine64
#
# Each Windows DLL must import only pd.dll, KERNEL32.dll and msvcrt.dll,
# export exactly what the same object exports on Linux, and hold no aligned
# vector move to memory (see cmake/OmbrelPlatform.cmake).  Each Windows
# platform also runs the golden renders and the signal objects' tests with
# the 4-lane SSE2 kernel forced (build-<platform>-vector/), the one a CPU
# without AVX2 runs; the suite itself runs the kernel chosen at load.  The
# arm64 objects must hold no fused multiply-add.
#
# Usage (as root, on Debian 12 amd64):
#   scripts/platforms.sh [linux-i386] [linux-arm64] [linux-arm64-clang]
#                        [windows-i386] [windows-amd64]
# With no argument: all but linux-arm64-clang (which scripts/clang.sh runs),
# in that order.  Build trees: build-<platform>/.
# Downloads, the unpacked hosts, the Windows Pd and the wine chroot are kept
# in $OMBREL_CACHE (default /var/cache/ombrel), so a second run is faster.
# Whatever cannot be set up fails the stage with a message; nothing is skipped.
set -euo pipefail

OMBREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${OMBREL_CACHE:-/var/cache/ombrel}
export OMBREL_ROOT CACHE
jobs=$(nproc 2>/dev/null || echo 2)
platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux-i386 linux-arm64 windows-i386 windows-amd64)

say() { echo "== platforms: $* =="; }
die() { echo "platforms: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] ||
  die "needs root (apt-get, dpkg --add-architecture, chroot); OMBREL_PLATFORMS=none ./scripts/test.sh leaves this stage out"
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

# The Debian mirror this machine uses (deb822 or one-line sources), and its
# release.
mirror() {
  local m
  m=$(grep -hsE '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' | grep -v security | head -1)
  [ -n "$m" ] || m=$(grep -hsE '^deb ' /etc/apt/sources.list | awk '{print $2}' | grep -v security | head -1)
  echo "${m:-http://deb.debian.org/debian}"
}
release() { . /etc/os-release && echo "${VERSION_CODENAME:-bookworm}"; }

# unpack_pd ARCH: Debian's puredata-core of another architecture, unpacked
# (it cannot be installed beside the host's own Pd); prints its pd binary.
unpack_pd() {
  local arch=$1 dir="$CACHE/pd-$1"
  if [ ! -x "$dir/usr/lib/puredata/bin/pd" ]; then
    flock 9
    rm -rf "$dir" "$CACHE"/puredata-core_*_"$arch".deb
    # (package lists older than the mirror: update them once, and again)
    (cd "$CACHE" && { "${apt[@]}" download "puredata-core:$arch" || { "${apt[@]}" update &&
       "${apt[@]}" download "puredata-core:$arch"; }; } >&2 2>/dev/null) ||
      die "apt-get download puredata-core:$arch failed"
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

# linux_arm64 [clang]: with Debian's cross g++, or with clang on its
# sysroot and libraries.
linux_arm64() {
  local compiler=${1:-} name=linux-arm64 toolchain=toolchain-linux-arm64.cmake extra=()
  if [ "$compiler" = clang ]; then
    name=linux-arm64-clang toolchain=toolchain-linux-arm64-clang.cmake extra=(clang)
  fi
  say "Linux arm64 (qemu)${compiler:+, $compiler}"
  add_arch arm64
  apt_install g++-aarch64-linux-gnu cmake make qemu-user-static libgtest-dev:arm64 \
              libc6:arm64 libasound2:arm64 libjack-jackd2-0:arm64 libportaudio2:arm64 \
              ${extra[@]+"${extra[@]}"}
  local pd dir="$OMBREL_ROOT/build-$name" f
  pd=$(unpack_pd arm64)
  build "$dir" --toolchain "$OMBREL_ROOT/cmake/$toolchain" \
        "-DOMBREL_PD_COMMAND=qemu-aarch64-static;$pd"
  readelf -h "$dir/ombrel-audio/sofilt~.pd_linux" | grep -q 'AArch64' || die "not an arm64 object"
  # -ffp-contract=off holds: no multiply and add of ours is fused
  for f in "$dir"/ombrel-*/*.pd_linux; do
    ! aarch64-linux-gnu-objdump -d "$f" | grep -qE '\s(fmla|fmls|fmadd|fmsub|fnmadd|fnmsub)\s' ||
      die "$f holds a fused multiply-add"
  done
  run_tests "$dir"
}

# windows_pd i686|x86_64: Pd's pd.dll and pd.com, built with mingw-w64 from
# Debian's Pd source (makefile.mingw; no ASIO, whose SDK Debian lacks);
# prints the folder that holds them.
windows_pd() {
  local cpu=$1 out="$CACHE/pd-windows-$1"
  if [ ! -f "$out/bin/pd.com" ]; then
    flock 9
    if [ ! -d "$CACHE/pd-source/src" ]; then
      mkdir -p "$CACHE/src"
      if ! (cd "$CACHE/src" && apt-get -qq source --download-only puredata >&2 2>/dev/null); then
        # no source lines yet: the same mirror's deb-src
        cat >/etc/apt/sources.list.d/ombrel-deb-src.sources <<EOS
Types: deb-src
URIs: $(mirror)
Suites: $(release) $(release)-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOS
        updated=0
        apt_update
        (cd "$CACHE/src" && apt-get -qq source --download-only puredata >&2) ||
          die "apt-get source puredata failed"
      fi
      rm -rf "$CACHE/pd-source"
      dpkg-source -x "$(ls "$CACHE"/src/puredata_*.dsc | tail -1)" "$CACHE/pd-source" >/dev/null ||
        die "cannot unpack Pd's source"
    fi
    rm -rf "$out"
    cp -r "$CACHE/pd-source" "$out.new"
    local make=(make -f makefile.mingw CC=$cpu-w64-mingw32-gcc CXX=$cpu-w64-mingw32-g++
                WINDRES=$cpu-w64-mingw32-windres ASIOSRC=
                "STRIP=$cpu-w64-mingw32-strip --strip-unneeded -R .note -R .comment"
                'ARCH_CFLAGS=-DPD -DPD_INTERNAL -DPA_USE_WMME -DWINVER=0x0502 -DUSEAPI_MMIO -DUSEAPI_PORTAUDIO -mms-bitfields -DWISH=\"wish85.exe\"')
    # pd.com links pd.dll's import library: pd.dll first
    if ! (cd "$out.new/src" && "${make[@]}" -j "$jobs" ../bin/pd.dll && "${make[@]}" ../bin/pd.com) \
         >"$CACHE/pd-windows-$cpu.log" 2>&1; then
      tail -30 "$CACHE/pd-windows-$cpu.log" >&2
      die "the Windows Pd ($cpu) does not build"
    fi
    cp "/usr/$cpu-w64-mingw32/lib/libwinpthread-1.dll" "$out.new/bin/"
    mv "$out.new" "$out"
    flock -u 9
  fi
  echo "$out/bin"
}

# An i386 Debian with wine inside, for the 32-bit Windows Pd: wine32 on the
# host itself would replace many of its packages.
wine_root() {
  local root="$CACHE/wine-i386-root"
  if [ ! -x "$root/usr/bin/wine" ]; then
    flock 9
    apt_install debootstrap
    rm -rf "$root" "$root.new"
    debootstrap --variant=minbase --arch=i386 "$(release)" "$root.new" "$(mirror)" \
      >"$CACHE/wine-i386-root.log" 2>&1 || { tail -20 "$CACHE/wine-i386-root.log" >&2; die "debootstrap failed"; }
    in_root "$root.new" chroot "$root.new" sh -c 'apt-get -qq update && DEBIAN_FRONTEND=noninteractive apt-get -qq install -y --no-install-recommends wine wine32' \
      >>"$CACHE/wine-i386-root.log" 2>&1 || { tail -20 "$CACHE/wine-i386-root.log" >&2; die "wine does not install in the i386 chroot"; }
    mv "$root.new" "$root"
    flock -u 9
  fi
  echo "$root"
}

# in_root ROOT COMMAND...: runs COMMAND on this machine (not in the chroot)
# in a mount namespace of its own in which ROOT has /proc, /dev, /tmp, this
# checkout and the cache at their own paths; the mounts end with COMMAND.
# What goes into the chroot says so (`chroot ROOT ...`).
in_root() {
  local root=$1
  shift
  unshare -m --propagation private bash -euc '
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    for d in "${TMPDIR:-/tmp}" "$OMBREL_ROOT" "$CACHE"; do
      mkdir -p "$root$d"
      mount --bind "$d" "$root$d"
    done
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    exec "$@"
  ' in_root "$root" "$@"
}

# dll_check DIR HOSTDIR: every DLL imports only pd.dll, KERNEL32.dll and
# msvcrt.dll, and exports what the same object exports on Linux.
dll_check() {
  local dir=$1 host=$2 dll class imports exports linux n=0
  for dll in "$dir"/ombrel-*/*.dll; do
    class=$(basename "$dll" .dll)
    imports=$(objdump -p "$dll" | awk '/DLL Name:/{print $3}' | sort | tr '\n' ' ')
    [ "$imports" = "KERNEL32.dll msvcrt.dll pd.dll " ] || die "$dll imports: $imports"
    exports=$(objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
              awk 'NR > 1 && NF {print $NF}' | sort | tr '\n' ' ')
    linux=$(nm -D --defined-only "$host/$(basename "$(dirname "$dll")")/$class.pd_linux" |
            awk '{print $3}' | sort | tr '\n' ' ')
    [ -n "$exports" ] && [ "$exports" = "$linux" ] ||
      die "$dll exports: $exports; on Linux: $linux"
    n=$((n + 1))
  done
  [ $n -gt 0 ] || die "no DLL in $dir"
  echo "$n DLLs import only pd.dll, KERNEL32.dll and msvcrt.dll and export what Linux does"
  # The stack is aligned to 16 bytes at most: no instruction may need more
  # of an operand in memory (aligned and non-temporal vector moves).
  for dll in "$dir"/ombrel-*/*.dll; do
    ! objdump -d "$dll" | grep -E '\s(v?mov(aps|apd|dqa(32|64)?)|v?movnt[a-z]*)\s[^#]*\(' >&2 ||
      die "$dll holds aligned vector moves to memory"
  done
  echo "no aligned vector move to memory in any DLL"
}

# windows i386|amd64: the cross build, its DLL check, then a build of the
# test programs for this machine that runs every case in the Windows pd.com.
windows() {
  local arch=$1 cpu pkg dir bin root="" host wine server
  case "$arch" in
    i386) cpu=i686 pkg=g++-mingw-w64-i686 ;;
    amd64) cpu=x86_64 pkg=g++-mingw-w64-x86-64 ;;
  esac
  say "Windows $arch (wine)"
  apt_install "$pkg" g++ cmake make dpkg-dev libgtest-dev puredata-core puredata-dev
  dir="$OMBREL_ROOT/build-windows-$arch"
  host="$dir/tests-on-host"
  bin=$(windows_pd "$cpu")
  if [ "$arch" = i386 ]; then
    root=$(wine_root)
    wine=(chroot "$root" /usr/bin/env HOME=/root /usr/bin/wine)
    server=(chroot "$root" /usr/bin/env HOME=/root /usr/bin/wineserver)
  else
    apt_install wine64
    wine=(/usr/lib/wine/wine64)
    server=(/usr/lib/wine/wineserver)
  fi
  build "$dir" --toolchain "$OMBREL_ROOT/cmake/toolchain-windows-$arch.cmake"
  # The host command the tests start: pd.com under wine, with a prefix of
  # this build's own, no audio driver, no console noise (no mono or gecko
  # either: nothing here needs them).
  local env
  env="export WINEPREFIX=$(printf %q "$dir/wine") WINEDEBUG=-all"
  env+=" WINEDLLOVERRIDES=$(printf %q "mscoree,mshtml=;winealsa.drv,winepulse.drv,wineoss.drv=d")"
  mkdir -p "$dir/wine"
  cat >"$dir/pd-wine.sh" <<EOS
#!/bin/sh
# written by scripts/platforms.sh: the Windows Pd of build-windows-$arch
$env
exec $(printf '%q ' "${wine[@]}") $(printf %q "$bin/pd.com") "\$@"
EOS
  chmod +x "$dir/pd-wine.sh"
  build "$host" -DOMBREL_TEST_OBJECTS="$dir" -DOMBREL_TEST_EXTENSION=.dll \
        -DOMBREL_PD_COMMAND="$dir/pd-wine.sh"
  dll_check "$dir" "$host"
  # The prefix is made once; one wine server then stays up for all the
  # cases (its output goes nowhere, or it would hold the pipes of whoever
  # started it), and stops at the end.  Arguments: the test build, then
  # ctest's own.
  {
    echo '#!/bin/sh'
    echo "# written by scripts/platforms.sh: the suite under wine, Windows $arch"
    echo "$env"
    echo "$(printf '%q ' "${wine[@]}") wineboot -i >/dev/null 2>&1"
    echo "$(printf '%q ' "${server[@]}") -p >/dev/null 2>&1 </dev/null"
    echo "status=0"
    echo "ctest --test-dir \"\$@\" -j $jobs --output-on-failure || status=\$?"
    echo "$(printf '%q ' "${server[@]}") -k >/dev/null 2>&1"
    echo 'exit $status'
  } >"$dir/run-tests.sh"
  in_wine "$root" "$dir/run-tests.sh" "$host" || die "tests failed under wine (Windows $arch)"
  # The 4-lane (SSE2) kernel forced: the golden renders, which check that it
  # runs, and the signal objects' tests.
  say "Windows $arch (wine), the SSE2 kernel"
  local vector="$dir-vector"
  build "$vector" --toolchain "$OMBREL_ROOT/cmake/toolchain-windows-$arch.cmake" \
        -DOMBREL_KERNEL=vector
  build "$vector/tests-on-host" -DOMBREL_TEST_OBJECTS="$vector" -DOMBREL_TEST_EXTENSION=.dll \
        -DOMBREL_PD_COMMAND="$dir/pd-wine.sh"
  in_wine "$root" "$dir/run-tests.sh" "$vector/tests-on-host" \
          -R '^(GoldenRender|FetchcubTilde|WavecubTilde|WavefiltTilde|SofiltTilde|OscillatorsTilde)\.' ||
    die "tests failed under wine (Windows $arch, SSE2 kernel)"
}

# in_wine ROOT SCRIPT ARGUMENTS...: the script, in the i386 chroot ROOT if
# one is given.
in_wine() {
  local root=$1
  shift
  if [ -n "$root" ]; then
    in_root "$root" sh "$@"
  else
    sh "$@"
  fi
}

case_platform() {
  case "$1" in
    linux-i386) linux_i386 ;;
    linux-arm64) linux_arm64 ;;
    linux-arm64-clang) linux_arm64 clang ;;
    windows-i386) windows i386 ;;
    windows-amd64) windows amd64 ;;
    *) die "unknown platform: $1 (linux-i386 linux-arm64 linux-arm64-clang windows-i386 windows-amd64)" ;;
  esac
}

for p in "${platforms[@]}"; do
  case_platform "$p"
done
say "done: ${platforms[*]}"
