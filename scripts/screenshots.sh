#!/usr/bin/env bash
# Screenshots of the demo and help patches as the Pd GUI shows them, for a
# look at their layout without a display: each patch opens in the real Pd GUI
# under Xvfb and the screen goes to build/screenshots/<patch>.png. Extra
# arguments name the patches to take (default: every demo and help patch).
extra_packages=(puredata-gui xvfb imagemagick)
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
out="$OMBREL_BUILD_DIR/screenshots"
mkdir -p "$out"
if [ $# -gt 0 ]; then patches=("$@"); else
  patches=("$OMBREL_ROOT"/demo/*.pd "$OMBREL_ROOT"/src/lib/*/*-help.pd)
fi
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1600x1300x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
sleep 1
for patch in "${patches[@]}"; do
  name=$(basename "$patch" .pd)
  DISPLAY=$display pd -noaudio -noprefs -nostdpath \
    -path "$OMBREL_BUILD_DIR/ombrel-audio" -path "$OMBREL_BUILD_DIR/ombrel-utils" \
    -open "$patch" >"$out/$name.log" 2>&1 &
  pd=$!
  sleep 4
  DISPLAY=$display import -window root "$out/$name.png"
  kill $pd; wait $pd 2>/dev/null || true
  echo "$out/$name.png"
done
