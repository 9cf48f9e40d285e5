#!/usr/bin/env bash
# The whole native suite in the Pd releases after Debian 12's 0.53, against
# the objects of build/ as they are (built on Debian 12 against 0.53's
# m_pd.h), the test programs in a build of their own (build-pd-<version>/):
#
#   pd-0.55   Debian 13's puredata-core, fetched with apt state of its own and
#             unpacked into the cache (it runs on Debian 12 as it is); then
#             the multichannel cases on every kernel, GCC and clang
#             (scripts/kernels.sh with OMBREL_KERNELS_PD)
#   pd-0.57   Debian unstable's, which needs a newer libc: in a minbase root
#             of Debian unstable in the cache, each pd started in a chroot
#
# Usage (as root, after a build of build/): scripts/hosts.sh [pd-0.55] [pd-0.57]
# With no argument: both.  OMBREL_TEST_OBJECTS=<build> tests another build's
# objects.
stage=hosts
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
objects=${OMBREL_TEST_OBJECTS:-$OMBREL_ROOT/build}
hosts=("$@")
[ ${#hosts[@]} -gt 0 ] || hosts=(pd-0.55 pd-0.57)
[ -f "$objects/CMakeCache.txt" ] || die "no build in $objects (./scripts/setup.sh makes build/)"

# check_version VERSION COMMAND...: the host COMMAND starts is that release.
check_version() {
  local want=$1 version
  shift
  version=$("$@" -version 2>&1 | head -1 || true)
  [[ "$version" == "Pd-$want"* ]] || die "$* gives \"$version\", not Pd $want"
}

pd_055() {
  say "Pd 0.55 (Debian 13)"
  local pd dir="$OMBREL_ROOT/build-pd-0.55"
  pd=$(suite_pd trixie)
  check_version 0.55 "$pd"
  build_test_programs "$dir" -DOMBREL_TEST_OBJECTS="$objects" -DOMBREL_PD_COMMAND="$pd"
  run_tests "$dir"
  # the channel kernels, each kernel and compiler
  OMBREL_KERNELS_PD="$pd" "$OMBREL_ROOT/scripts/kernels.sh" gcc
  apt_install clang
  OMBREL_KERNELS_PD="$pd" "$OMBREL_ROOT/scripts/kernels.sh" clang
}

pd_057() {
  say "Pd 0.57 (Debian unstable, in a chroot)"
  local root dir="$OMBREL_ROOT/build-pd-0.57"
  root=$(unstable_root)
  mkdir -p "$dir"
  # The host command: pd inside the root (whose /tmp, checkout and cache
  # in_root mounts at their own paths); it switches users itself.
  root_pd_command "$root" pd "$dir/pd-unstable.sh"
  check_version 0.57 in_root "$root" "$dir/pd-unstable.sh"
  build_test_programs "$dir" -DOMBREL_TEST_OBJECTS="$objects" -DOMBREL_PD_COMMAND="$dir/pd-unstable.sh" \
        -DOMBREL_PD_SWITCHES_USER=ON
  in_root "$root" ctest --test-dir "$dir" -j "$jobs" --output-on-failure ||
    die "tests failed in $dir"
}

for h in "${hosts[@]}"; do
  case "$h" in
    pd-0.55) pd_055 ;;
    pd-0.57) pd_057 ;;
    *) die "unknown host: $h (pd-0.55 pd-0.57)" ;;
  esac
done
