#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (in the real Pd host),
# then the whole suite once more with every Pd process under valgrind's
# memcheck (an invalid access or a leak of ours fails the case).
# Extra arguments go to both ctest runs (e.g. -R Memgrid).
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ctest --test-dir "$OMBREL_BUILD_DIR" -j "$jobs" --output-on-failure "$@"
if [ -z "${OMBREL_SANITIZE:-}" ]; then
  echo "== the same tests under valgrind =="
  OMBREL_VALGRIND=1 ctest --test-dir "$OMBREL_BUILD_DIR" -j "$jobs" --output-on-failure "$@"
  # Every other platform's build, each in a host of its kind (see the script);
  # OMBREL_PLATFORMS="linux-i386 ..." picks some, "none" leaves them out.
  [ "${OMBREL_PLATFORMS:-}" = none ] || "$OMBREL_ROOT/scripts/platforms.sh" ${OMBREL_PLATFORMS:-}
fi
"$(dirname "${BASH_SOURCE[0]}")/kernels.sh"
"$(dirname "${BASH_SOURCE[0]}")/clang.sh"
if [ -z "${OMBREL_SANITIZE:-}" ]; then "$(dirname "${BASH_SOURCE[0]}")/../bench/run.sh" --smoke; fi
"$(dirname "${BASH_SOURCE[0]}")/fuzz.sh"
