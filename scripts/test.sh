#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (in the real Pd host).
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
ctest --test-dir "$OMBREL_BUILD_DIR" -j "$jobs" --output-on-failure "$@"
