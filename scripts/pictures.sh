#!/usr/bin/env bash
# Makes the README's pictures (docs/*.png) from real output of the objects in
# the Pd host: each patch of docs/pictures/ runs in batch mode and prints its
# signals and messages through the test probes ([probe~], [probe]); the values
# are extracted here and plotted by gnuplot (docs/pictures/plots.gp). The
# spectrogram of the demo piece comes from ./scripts/demo.sh.
extra_packages=(gnuplot-nox)
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
src="$OMBREL_ROOT/docs/pictures"
work="$OMBREL_BUILD_DIR/pictures"
probes="$OMBREL_BUILD_DIR/tests/probes"
[ -e "$probes/probe~.pd_linux" ] || { echo "the test probes are not built (BUILD_TESTING off?)" >&2; exit 1; }
rm -rf "$work"; mkdir -p "$work"
# Each patch records its output within its first second and turns DSP off
# (opened in the GUI it stays open); in batch mode this quitter ends it.
printf '%s\n' '#N canvas 0 0 300 200 12;' '#X obj 10 10 loadbang;' '#X obj 10 40 delay 1500;' \
  '#X msg 10 70 \; pd quit;' '#X connect 0 0 1 0;' '#X connect 1 0 2 0;' >"$work/quit.pd"

run() { # run <patch>: its console goes to $work/<patch>.log
  pd -nogui -noaudio -nrt -batch -noprefs -stderr -nostdpath \
     -path "$OMBREL_BUILD_DIR/ombrel-audio" -path "$OMBREL_BUILD_DIR/ombrel-utils" -path "$probes" \
     -path "$src" -open "$src/$1.pd" -open "$work/quit.pd" >"$work/$1.log" 2>&1
  if grep -E "error|couldn't create" "$work/$1.log" >&2; then
    echo "$1.pd did not run cleanly" >&2; exit 1
  fi
}
# signal <patch> <tag> <block|all>: "sample value" lines of one probe~ block or all
signal() {
  awk -v tag="$2" -v want="$3" '$1 == tag && $2 == "block" {
      k = $3 + 0
      if (want == "all" || k == want + 0)
        for (i = 4; i <= NF; i++) print n++, $i
    }' "$work/$1.log" >"$work/$2.dat"
}
# messages <patch> <tag>: "ms value" lines of a [probe]
messages() {
  awk -v tag="$2:" '$1 == tag && $2 == "float" { print $5, $3 }' "$work/$1.log" >"$work/$2.dat"
}

run curvramp; messages curvramp curvramp; messages curvramp line
run cubic
signal cubic idx all
# columns: sample, index, value
for t in cub t4; do
  signal cubic $t all
  paste -d' ' "$work/idx.dat" <(cut -d' ' -f2 "$work/$t.dat") >"$work/$t.tmp" && mv "$work/$t.tmp" "$work/$t.dat"
done
printf '%s\n' "0 0" "1 1" "2 4" "3 2" "4 8" "5 5" "6 6" "7 1" "8 3" "9 3" >"$work/points.dat"
run saw
for t in tabosc4 wavecub wavefilt1 wavefilt4; do signal saw $t 2; done
run lowpass
for c in 500 2000 8000 16000; do signal lowpass lp$c 2; done
run sofilt; signal sofilt sofilt all; signal sofilt biquad all

gnuplot -e "data='$work'; out='$OMBREL_ROOT/docs'" "$src/plots.gp"
# and the spectrogram of the demo piece, as ./scripts/demo.sh renders it
"$OMBREL_ROOT/scripts/demo.sh" >/dev/null
cp "$OMBREL_BUILD_DIR/demo/ombrel-demo-sonogram.png" "$OMBREL_ROOT/docs/demo-sonogram.png"
echo "pictures in $OMBREL_ROOT/docs:"
ls "$OMBREL_ROOT"/docs/*.png
