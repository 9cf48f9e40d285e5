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
fi
"$(dirname "${BASH_SOURCE[0]}")/kernels.sh"
