#!/usr/bin/env bash
# Installs what is missing, builds, and plays the demo patch in the real Pd
# host (batch mode: no sound card needed; the patch prints what it does).
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
pd -nogui -noaudio -nrt -batch -noprefs -stderr -nostdpath \
   -path "$OMBREL_BUILD_DIR/ombrel-audio" -path "$OMBREL_BUILD_DIR/ombrel-utils" \
   -open "$OMBREL_ROOT/demo/ombrel-demo.pd" -open "$OMBREL_ROOT/scripts/quit-after-demo.pd"
