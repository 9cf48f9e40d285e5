#!/usr/bin/env bash
# Makes the deken packages into dist/ (or the folder given): for every build
# directory that exists (build/ and the platform builds build-linux-i386/,
# build-linux-arm64/, build-linux-armhf/, build-windows-i386/,
# build-windows-amd64/, the builds for Pd64 build-pd64/,
# build-pd64-linux-i386/, ...: "-64" packages), one
# "<library>[v<version>](<platform>).dek" per library with its .dek.sha256,
# plus one "<library>[v<version>](Sources).dek" per library.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
out=${1:-$OMBREL_ROOT/dist}
rm -f "$out"/*.dek "$out"/*.dek.sha256
sources=ON
# (the other build-*/ folders, of the sanitizer, the kernels and the other
# hosts' test programs, are no platform's)
for dir in "$OMBREL_BUILD_DIR" "$OMBREL_ROOT"/build-{linux,windows,macos}*/; do
  dir=${dir%/}
  [ -f "$dir/CMakeCache.txt" ] || continue
  if ! cmake --build "$dir" -j "$jobs" >"$dir/package-build.log" 2>&1; then
    cat "$dir/package-build.log" >&2
    echo "build failed: $dir" >&2
    exit 1
  fi
  cmake -DBUILD_DIR="$dir" -DOUT_DIR="$out" -DSOURCES=$sources -P "$OMBREL_ROOT/cmake/package.cmake" |
    sed 's/^-- //'
  sources=OFF
done
rm -rf "$out"/stage-*
echo "packages in $out"
