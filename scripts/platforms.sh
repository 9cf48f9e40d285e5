#!/usr/bin/env bash
# Builds every object for the other platforms and runs the whole test suite
# against each build in a real Pd host of its kind:
#
#   linux-i386     Debian's 32-bit pd (puredata-core:i386, unpacked), then the
#                  objects' own cases again with every pd under valgrind
#   linux-arm64    Debian's arm64 pd under qemu-aarch64-static; the test
#                  programs run under qemu too
#   linux-armhf    the same for 32-bit ARM (ARMv7, hard float), Debian's
#                  armhf pd under qemu-arm-static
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
#   scripts/platforms.sh [linux-i386] [linux-arm64] [linux-armhf] [linux-arm64-clang]
#                        [windows-i386] [windows-amd64]
# With no argument: all but linux-arm64-clang (which scripts/clang.sh runs),
# in that order.  Build trees: build-<platform>/.
# Downloads, the unpacked hosts, the Windows Pd and the wine chroot are kept
# in $OMBREL_CACHE (default /var/cache/ombrel), so a second run is faster.
# Whatever cannot be set up fails the stage with a message; nothing is skipped.
stage=platforms
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux-i386 linux-arm64 linux-armhf windows-i386 windows-amd64)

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
  # What valgrind adds on i386 is the 32-bit layout of our own memory: the
  # objects' own cases.  The golden renders and the help and demo patches run
  # the same paths under valgrind in the native stage; arithmetic alone and
  # the package checks start no Pd under it.
  say "Linux i386 under valgrind"
  OMBREL_VALGRIND=1 run_tests "$dir" -LE 'unit|packaging|render|patches'
}

# linux_qemu ARCH ELF GNU-TRIPLE QEMU [clang]: the cross build for ARCH (with
# Debian's cross g++, or with clang on its sysroot and libraries) and the
# whole suite in Debian's pd of ARCH under qemu-user (the test programs too).
linux_qemu() {
  local arch=$1 elf=$2 triple=$3 qemu=$4 compiler=${5:-} pd f
  local name=linux-$1 toolchain=toolchain-linux-$1.cmake extra=()
  if [ "$compiler" = clang ]; then
    name=linux-$arch-clang toolchain=toolchain-linux-$arch-clang.cmake extra=(clang)
  fi
  local dir="$OMBREL_ROOT/build-$name"
  say "Linux $arch (qemu)${compiler:+, $compiler}"
  add_arch "$arch"
  apt_install "g++-$triple" cmake make qemu-user-static "libgtest-dev:$arch" \
              "libc6:$arch" "libasound2:$arch" "libjack-jackd2-0:$arch" "libportaudio2:$arch" \
              ${extra[@]+"${extra[@]}"}
  pd=$(unpack_pd "$arch")
  build "$dir" --toolchain "$OMBREL_ROOT/cmake/$toolchain" \
        "-DOMBREL_PD_COMMAND=$qemu;$pd"
  readelf -h "$dir/ombrel-audio/sofilt~.pd_linux" | grep -q "$elf" || die "not an $arch object"
  # -ffp-contract=off holds: no multiply and add of ours is fused
  for f in "$dir"/ombrel-*/*.pd_linux; do
    ! "$triple-objdump" -d "$f" | grep -qE '\s(fmla|fmls|fmadd|fmsub|fnmadd|fnmsub|vfma|vfms|vfnma|vfnms)[a-z0-9.]*\s' ||
      die "$f holds a fused multiply-add"
  done
  if [ "$arch" = armhf ]; then
    # ARMv7's NEON flushes denormals to zero: the objects' float arithmetic
    # is all VFP's, on single registers (the scalar kernel)
    if "$triple-objdump" -d "$dir"/ombrel-*/*.pd_linux |
       grep -E '\sv(add|sub|mul|mla|mls|fma|fms|neg|abs|max|min|cvt|recp|rsqrt)[a-z]*\.(f32|[su]32\.f32|f32\.[su]32)\s+[qd][0-9]'; then
      die "NEON float arithmetic in the armhf objects (above)"
    fi
    echo "armhf objects: float arithmetic on VFP alone, no NEON lanes"
  fi
  run_tests "$dir"
}

# windows_pd i686|x86_64: Pd's pd.dll and pd.com, built with mingw-w64 from
# Debian's Pd source (makefile.mingw; no ASIO, whose SDK Debian lacks);
# prints the folder that holds them.
windows_pd() {
  local dir
  dir=$(cache_entry "pd-windows-$1" bin/pd.com make_windows_pd "$1")
  echo "$dir/bin"
}
# Debian's source of this release's Pd, unpacked, fetched with apt state of
# its own (this machine may have no deb-src lines).
pd_source() { cache_entry pd-source src/m_pd.h fetch_pd_source; }
fetch_pd_source() {
  local into=$1
  rm -rf "$into.download"
  mkdir -p "$into.download"
  (cd "$into.download" && suite_apt "$(release)" deb-src source --download-only puredata) || return 1
  rmdir "$into"
  dpkg-source -x "$(ls "$into.download"/puredata_*.dsc | tail -1)" "$into" >/dev/null || return 1
  rm -rf "$into.download"
}
make_windows_pd() {
  local cpu=$1 into=$2 source
  source=$(pd_source)
  cp -r "$source/." "$into"
  local make=(make -f makefile.mingw CC=$cpu-w64-mingw32-gcc CXX=$cpu-w64-mingw32-g++
              WINDRES=$cpu-w64-mingw32-windres ASIOSRC=
              "STRIP=$cpu-w64-mingw32-strip --strip-unneeded -R .note -R .comment"
              'ARCH_CFLAGS=-DPD -DPD_INTERNAL -DPA_USE_WMME -DWINVER=0x0502 -DUSEAPI_MMIO -DUSEAPI_PORTAUDIO -mms-bitfields -DWISH=\"wish85.exe\"')
  # pd.com links pd.dll's import library: pd.dll first
  if ! (cd "$into/src" && "${make[@]}" -j "$jobs" ../bin/pd.dll && "${make[@]}" ../bin/pd.com) \
       >"$into/build.log" 2>&1; then
    tail -30 "$into/build.log" >&2
    echo "the Windows Pd ($cpu) does not build" >&2
    return 1
  fi
  cp "/usr/$cpu-w64-mingw32/lib/libwinpthread-1.dll" "$into/bin/"
}

# An i386 Debian with wine inside, for the 32-bit Windows Pd: wine32 on the
# host itself would replace many of its packages.
wine_root() { debian_root wine-i386-root i386 "$(release)" "wine wine32"; }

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
  # Debian's wine has no preloader to reserve the addresses Windows fixes
  # before anything else is mapped: with address randomization, about one
  # start in 2000 finds the shared user data's page taken and exits with
  # status 1 ("failed to map the shared user data").  setarch -R starts it
  # (and wineboot, through the chroot too) without randomization, the same
  # layout every time, wherever the sandbox lets a process ask for that.
  local fixed=()
  if setarch -R true 2>/dev/null; then
    fixed=(setarch -R)
  else
    say "setarch -R is refused here: wine starts with randomized addresses (a start may fail now and then)"
  fi
  if [ "$arch" = i386 ]; then
    root=$(wine_root)
    wine=("${fixed[@]}" chroot "$root" /usr/bin/env HOME=/root /usr/bin/wine)
    server=(chroot "$root" /usr/bin/env HOME=/root /usr/bin/wineserver)
  else
    apt_install wine64
    wine=("${fixed[@]}" /usr/lib/wine/wine64)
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
  # (the objects too, for Linux: dll_check compares the exports with theirs)
  build "$host" -DOMBREL_TEST_OBJECTS="$dir" -DOMBREL_TEST_EXTENSION=.dll \
        -DOMBREL_PD_COMMAND="$dir/pd-wine.sh"
  dll_check "$dir" "$host"
  # One wine server stays up for all the cases (its output goes nowhere, or
  # it would hold the pipes of whoever started it), and stops at the end.
  # It is started first, persistent: a server that wine starts itself
  # (Debian's wrapper gives it -p0) begins to shut down whenever no case
  # happens to be running, and one started after it would only find it
  # there and leave.  Then the prefix is made, once.  Arguments: the test
  # build, then ctest's own.
  {
    echo '#!/bin/sh'
    echo "# written by scripts/platforms.sh: the suite under wine, Windows $arch"
    echo "$env"
    echo "$(printf '%q ' "${server[@]}") -p >/dev/null 2>&1 </dev/null"
    echo "$(printf '%q ' "${wine[@]}") wineboot -i >/dev/null 2>&1"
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
    linux-arm64) linux_qemu arm64 AArch64 aarch64-linux-gnu qemu-aarch64-static ;;
    linux-arm64-clang) linux_qemu arm64 AArch64 aarch64-linux-gnu qemu-aarch64-static clang ;;
    linux-armhf) linux_qemu armhf ARM arm-linux-gnueabihf qemu-arm-static ;;
    windows-i386) windows i386 ;;
    windows-amd64) windows amd64 ;;
    *) die "unknown platform: $1 (linux-i386 linux-arm64 linux-arm64-clang linux-armhf windows-i386 windows-amd64)" ;;
  esac
}

for p in "${platforms[@]}"; do
  case_platform "$p"
done
say "done: ${platforms[*]}"
