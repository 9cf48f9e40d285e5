#!/usr/bin/env bash
# Fuzzing and soak of the six objects in the real Pd host, against the
# sanitized build (build-sanitize/, ASan and UBSan).  Fixed seeds: a run is
# the same every time, and a failing seed is shrunk and printed with a
# reproducer (tests/fuzz/fuzz.cpp says what is tried and what is left out).
#
#   ./scripts/fuzz.sh         the short run of the test command: 300 message
#                             sequences, 300 bank files, a one-minute soak
#   ./scripts/fuzz.sh long    5,000 sequences, 5,000 files, a 10-minute soak
#
# Replay one sequence (shrunk if it fails):
#   build-sanitize/tests/fuzz/ombrel_fuzz replay <seed>
set -euo pipefail
case "${1:-short}" in
  short) sequences=300 files=300 soak_s=60 ;;
  long) sequences=5000 files=5000 soak_s=600 ;;
  *) echo "usage: $0 [short|long]" >&2; exit 2 ;;
esac
export OMBREL_SANITIZE=address,undefined
OMBREL_BUILD_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-sanitize"
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
fuzz="$OMBREL_BUILD_DIR/tests/fuzz/ombrel_fuzz"
echo "== fuzzing in the sanitized host =="
status=0
"$fuzz" sequences 1 "$sequences" "$jobs" || status=1
"$fuzz" files 1 "$files" "$jobs" || status=1
"$fuzz" soak 1 "$soak_s" || status=1
exit $status
