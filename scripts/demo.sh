#!/usr/bin/env bash
# Installs what is missing, builds, then renders the demo piece in the real Pd
# host in batch mode (no sound card needed): demo/ombrel-demo.pd, recorded by
# its own [writesf~] into build/demo/ombrel-demo.wav, and draws the WAV's
# spectrogram with sox.
extra_packages=(sox)
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
out="$OMBREL_BUILD_DIR/demo"
wav="$out/ombrel-demo.wav"
png="$out/ombrel-demo-sonogram.png"
mkdir -p "$out"
rm -f "$wav" "$png"

# The patch finds the objects in build/ by its own [declare -path ../build/...];
# another build directory is added to the path.
paths=()
if [ "$OMBREL_BUILD_DIR" != "$OMBREL_ROOT/build" ]; then
  paths=(-path "$OMBREL_BUILD_DIR/ombrel-audio" -path "$OMBREL_BUILD_DIR/ombrel-utils")
fi
log="$out/pd.log"
timeout 300 pd -nogui -noaudio -nrt -batch -noprefs -stderr -nostdpath -r 44100 "${paths[@]}" \
   -open "$OMBREL_ROOT/demo/ombrel-demo.pd" -open "$OMBREL_ROOT/scripts/quit-after-demo.pd" \
   -send "ombrel-demo-render open $wav" >"$log" 2>&1 || { cat "$log" >&2; echo "pd failed" >&2; exit 1; }
if grep -E "error|couldn't create" "$log" >&2 || [ ! -s "$wav" ]; then
  echo "the demo did not render cleanly (console above, $log)" >&2
  exit 1
fi
sox "$wav" -n spectrogram -o "$png" -x 1200 -y 400 -z 90 -t "ombrel demo: $(basename "$wav")"

cat <<TEXT

The demo piece (16 s, mono, 44.1 kHz), rendered by Pd from demo/ombrel-demo.pd:
  sound:        $wav
  spectrogram:  $png

What to listen for:
  0-2.5 s   row 0 of the memgrid bank: a low A, a dark saw (wavefilt~, cutoff
            800 Hz at upsample 4) under a five-harmonic tone an octave up
            (wavecub~), in a rhythm of eight steps played twice a second:
            a cubic read of a control table (fetchcub~).
  2.5 s     row 1: every parameter glides (curvramp) to E, to a 4 kHz cutoff
            and a faster pulse: smooth curves that ease in, no corners.
  5 s       "recall 1.5": halfway between rows 1 and 2; 7 s: row 2.
  9.5 s     "interp": half of row 1 plus half of row 3, a blend of presets.
  12 s      row 3, bright and fast; 14-16 s: fade out.
  Throughout, the sum goes through sofilt~, a resonant lowpass whose
  coefficients move every sample: its resonance sweeps slowly up and down
  (the band that rises and falls in the spectrogram).

Open demo/ombrel-demo.pd in Pd to play it through the sound card ("play"),
and to start the small demo of each object with a click.
TEXT
