#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in the real Pd host;
# then the stages below, side by side, each with a log of its own in
# build/stages/<stage>.log (shown when the stage fails).  The exit status
# is 0 only if every stage passed.
#
#   OMBREL_STAGES="native pd-0.55 ..."   picks stages (default: all)
#   OMBREL_PLATFORMS=none                leaves the platform stages out
#                                        (="linux-i386 ..." picks some)
#   OMBREL_PARALLEL=N                    stages at once (default 6)
#   OMBREL_SANITIZE=address,undefined    the native suite of a sanitized build,
#                                        the kernels and the fuzzing
# Extra arguments go to the native stage's ctest runs (e.g. -R Memgrid).
# (the bench stage's hyperfine too: stages side by side do not all run apt)
extra_packages=(hyperfine)
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
export OMBREL_BUILT=$OMBREL_BUILD_DIR
scripts=$OMBREL_ROOT/scripts
build=$OMBREL_BUILD_DIR

# The native suite, then again with every Pd process under valgrind's
# memcheck (an invalid access or a leak of ours fails the case), except the
# cases that start no Pd of ours under valgrind (arithmetic alone, the
# package and install checks).
native() {
  local status=0
  ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@" || status=1
  if [ -z "${OMBREL_SANITIZE:-}" ]; then
    echo "== the same tests under valgrind =="
    OMBREL_VALGRIND=1 ctest --test-dir "$build" -j "$jobs" --output-on-failure -LE 'unit|packaging' "$@" ||
      status=1
  fi
  return $status
}

# run_stage NAME COMMAND...: COMMAND with its output in the stage's log; says
# how it ended and how long it took.
run_stage() {
  local name=$1 t0=$SECONDS status
  shift
  "$@" >"$logs/$name.log" 2>&1 && status=0 || status=$?
  if [ $status -eq 0 ]; then
    echo "== stage $name: passed in $((SECONDS - t0)) s =="
  else
    echo "== stage $name: FAILED (status $status) after $((SECONDS - t0)) s =="
  fi
  return $status
}

# Stages: "<name> <command...>", independent of one another (each builds
# into its own build-*/ and takes what it downloads from the cache, one
# process per cache entry), listed longest first.  A new stage is one more
# line here, e.g. "name $scripts/name.sh": a command that exits 0 when the
# stage passes.  A stage script that needs apt, the cache, another Pd host or
# a chroot sources scripts/lib.sh (apt_install, unpack_pd, suite_pd,
# unstable_root, in_root, build, run_tests).
stages=(
  "windows-i386 $scripts/platforms.sh windows-i386"
  "pd64 $scripts/pd64.sh"
  "clang $scripts/clang.sh"
  "pd-0.57 $scripts/hosts.sh pd-0.57"
  "windows-amd64 $scripts/platforms.sh windows-amd64"
  "linux-armhf $scripts/platforms.sh linux-armhf"
  "linux-arm64 $scripts/platforms.sh linux-arm64"
  "linux-i386 $scripts/platforms.sh linux-i386"
  "native native"
  "fuzz $scripts/fuzz.sh"
  "pd-0.55 $scripts/hosts.sh pd-0.55"
  "kernels $scripts/kernels.sh"
  "bench $OMBREL_ROOT/bench/run.sh --smoke"
)
# A sanitized build: its native suite, the kernels and the fuzzing.
if [ -n "${OMBREL_SANITIZE:-}" ]; then
  stages=("native native" "fuzz $scripts/fuzz.sh" "kernels $scripts/kernels.sh")
fi

# Which stages run: OMBREL_STAGES names them; OMBREL_PLATFORMS as before.
wanted() {
  local name=$1
  if [ -n "${OMBREL_STAGES:-}" ]; then
    [[ " $OMBREL_STAGES " == *" $name "* ]]
    return
  fi
  case "$name" in
    linux-*|windows-*)
      [ "${OMBREL_PLATFORMS:-}" != none ] &&
        { [ -z "${OMBREL_PLATFORMS:-}" ] || [[ " $OMBREL_PLATFORMS " == *" $name "* ]]; } ;;
    *) true ;;
  esac
}

logs=$build/stages
mkdir -p "$logs"
parallel=${OMBREL_PARALLEL:-6}
declare -A pid_of
names=()
for line in "${stages[@]}"; do
  read -r name command <<<"$line"
  wanted "$name" || continue
  # at most $parallel at once: wait for one to end
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "== stage $name: started at $SECONDS s =="
  if [ "$command" = native ]; then
    run_stage "$name" native "$@" &
  else
    # shellcheck disable=SC2086
    run_stage "$name" $command &
  fi
  pid_of[$name]=$!
  names+=("$name")
done

failed=()
for name in "${names[@]}"; do
  wait "${pid_of[$name]}" || failed+=("$name")
done
for name in "${failed[@]}"; do
  echo "== stage $name: FAILED; its log ($logs/$name.log): ==" >&2
  cat "$logs/$name.log" >&2
done
echo "stages passed: $((${#names[@]} - ${#failed[@]})) of ${#names[@]} in ${SECONDS} s${failed:+; failed: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]
