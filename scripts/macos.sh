#!/usr/bin/env bash
# macOS: builds every object as a universal (arm64 and x86_64) .pd_darwin
# bundle into build-macos/, then runs the whole test suite against those
# very objects in the real macOS Pd (test programs for this Mac's own CPU,
# in build-macos/tests-on-host/).  UNTESTED: written for a macOS runner
# (.github/workflows/macos.yml); no Mac was at hand to run it.
#
# Needs Xcode's command line tools, CMake, GoogleTest (brew install
# googletest cmake) and Pd vanilla in /Applications (brew install --cask pd),
# or PD_APP=<path of Pd's .app>.
set -euo pipefail

OMBREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
app=${PD_APP:-$(ls -d /Applications/Pd*.app 2>/dev/null | tail -1)}
[ -n "$app" ] && [ -x "$app/Contents/Resources/bin/pd" ] ||
  { echo "macos: no Pd app found (brew install --cask pd, or PD_APP=...)" >&2; exit 1; }
pd="$app/Contents/Resources/bin/pd"
jobs=$(sysctl -n hw.ncpu 2>/dev/null || echo 2)
dir="$OMBREL_ROOT/build-macos"

# The objects: -bundle (CMake's MODULE), -undefined dynamic_lookup (the
# host's symbols are found when Pd loads them), both architectures.
cmake -S "$OMBREL_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_OSX_ARCHITECTURES="arm64;x86_64" -DCMAKE_OSX_DEPLOYMENT_TARGET=10.13 \
      -DPD_INCLUDE_DIR="$app/Contents/Resources/src" -DOMBREL_TEST_PROGRAMS=OFF
cmake --build "$dir" -j "$jobs"
for f in "$dir"/ombrel-*/*.pd_darwin; do
  archs=$(lipo -archs "$f")
  [[ "$archs" == *arm64* && "$archs" == *x86_64* ]] || { echo "macos: $f is $archs" >&2; exit 1; }
done

# The tests, built for this Mac, loading the universal objects into Pd.
cmake -S "$OMBREL_ROOT" -B "$dir/tests-on-host" -DCMAKE_BUILD_TYPE=Release \
      -DPD_INCLUDE_DIR="$app/Contents/Resources/src" -DOMBREL_PD_COMMAND="$pd" \
      -DOMBREL_TEST_OBJECTS="$dir" -DOMBREL_TEST_EXTENSION=.pd_darwin
cmake --build "$dir/tests-on-host" -j "$jobs"
ctest --test-dir "$dir/tests-on-host" -j "$jobs" --output-on-failure
