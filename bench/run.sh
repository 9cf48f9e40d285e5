#!/usr/bin/env bash
# The benchmark: each ombrel object against the host's nearest built-in, in
# the real Pd host (48 kHz, 64 instances), measured two ways:
#   - callgrind (valgrind): instructions, deterministic; each patch is run
#     once more without the measured objects (same inputs) and that count is
#     subtracted, leaving the objects' own cost per sample and instance (per
#     output, per atom, per multiply-add for the control objects);
#   - hyperfine: CPU time (user + system) of the same patches, the two sides
#     and their empty patches run one after the other, three times over in
#     every round; the ratio of each round's least times, then the median of
#     the rounds and their spread (lowest to highest).
#
#     ./bench/run.sh            the full run, writes bench/RESULTS.md
#     ./bench/run.sh --smoke    a tiny run (a fraction of a second of audio,
#                               a small bank) that only checks that every
#                               pair still runs; writes build/bench-smoke/
#     OMBREL_BENCH_PD_MULTICHANNEL=<pd> ./bench/run.sh [--smoke]
#                               also the multichannel pairs, in that pd
#                               (0.54 or later; Debian 12's 0.53 has no
#                               multichannel signals), e.g. Debian 13's
#                               puredata-core unpacked: <root>/usr/lib/puredata/bin/pd
#
# It builds the project first (scripts/setup.sh) and installs hyperfine
# when run as root.  Numbers are never asserted: this measures, it does not
# test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=full
[ "${1:-}" = --smoke ] && mode=smoke
mc_pd=${OMBREL_BENCH_PD_MULTICHANNEL:-}
source "$root/scripts/setup.sh"
build=$OMBREL_BUILD_DIR

if ! command -v hyperfine >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq hyperfine >/dev/null
  else
    echo "bench: hyperfine missing; run:  sudo apt-get install -y hyperfine" >&2
    exit 1
  fi
fi

if [ "$mode" = smoke ]; then
  grind_ms=40; cpu_ms=100; rounds=1; repeats=1; columns=64; rows=8; interps=4
  work=$build/bench-smoke
  results=$work/RESULTS.md
else
  # 12 s of audio a side, the least of three runs: shorter, or one run, and
  # the start-up of the host and the drift of this machine's speed make the
  # ratios of the rounds spread by ±20 %
  grind_ms=1000; cpu_ms=${OMBREL_BENCH_CPU_MS:-12000}; rounds=${OMBREL_BENCH_ROUNDS:-7}
  repeats=${OMBREL_BENCH_REPEATS:-3}
  columns=2047; rows=254; interps=20
  work=$build/bench-work
  results=$root/bench/RESULTS.md
fi
instances=64
rate=48000
rm -rf "$work"
mkdir -p "$work"
cd "$work"

pd_cmd=(pd -nogui -noaudio -nrt -batch -noprefs -stderr -nostdpath -r $rate
        -path "$build/ombrel-audio" -path "$build/ombrel-utils")

# --- patch writing ---------------------------------------------------------
# Boxes are numbered in the order they are made; $box is the last one.
patch_start() { boxes=""; connects=""; nbox=0; }
add() { boxes+="#X $1 10 $((10 + nbox % 500)) $2;"$'\n'; box=$nbox; nbox=$((nbox + 1)); }
obj() { add obj "$1"; }
msg() { add msg "$1"; }
con() { connects+="#X connect $1 $2 $3 $4;"$'\n'; }
# DSP on at load, quit after $1 ms of logical time
patch_end() {
  local file=$1 ms=$2 lb
  obj loadbang; lb=$box
  msg '\; pd dsp 1'; con $lb 0 $box 0
  obj "delay $ms"; con $lb 0 $box 0; local d=$box
  msg '\; pd quit'; con $d 0 $box 0
  printf '#N canvas 0 0 600 800 12;\n%s%s' "$boxes" "$connects" >"$file"
}
# a message sent at load to every box in $targets
at_load() {
  obj loadbang; local lb=$box
  msg "$1"; con $lb 0 $box 0
  for t in $targets; do con $box 0 $t ${2:-0}; done
}
table() {
  obj "array define t 2051"
  obj loadbang; local lb=$box
  msg '\; t sinesum 2048 1 0.5 0.25 0.125'; con $lb 0 $box 0
}

# The lowpass at a rate, for biquad~ (fb1 fb2 ff1 ff2 ff3): the cookbook
# design that wavefilt~ makes, in double.
biquad_args() {
  awk -v f="$1" -v sr="$2" 'BEGIN {
    w = 2 * 3.1415926 * f / sr; sh = 0.7071067811865476
    alpha = sin(w) * (exp(sh) - exp(-sh)) / 2; cs = cos(w); a0 = 1 + alpha
    printf "%.9g %.9g %.9g %.9g %.9g", 2 * cs / a0, -(1 - alpha) / a0,
           (1 - cs) / 2 / a0, (1 - cs) / a0, (1 - cs) / 2 / a0 }'
}

# Signal patches: <side> is the measured chain or "none" for the empty patch.
# index signal for the readers, frequency for the oscillators
gen_index() { obj "noise~"; local n=$box; obj "*~ 1000"; con $n 0 $box 0; local m=$box
              obj "+~ 1025"; con $m 0 $box 0; gen=$box; }
gen_freq() { obj "osc~ 0.3"; local o=$box; obj "*~ 300"; con $o 0 $box 0; local m=$box
             obj "+~ 440"; con $m 0 $box 0; gen=$box; }

# Multichannel patches: 8 generators of each kind, and their 8 channels in
# one signal ([snake~ in 8]) as $snake.
mc_channels=8
mc_gens() { # index | freq | noise
  local k; gens=()
  for ((k = 0; k < mc_channels; k++)); do
    case $1 in
      index) obj "noise~"; local n=$box; obj "*~ 1000"; con $n 0 $box 0; local m=$box
             obj "+~ 1025"; con $m 0 $box 0 ;;
      freq) obj "osc~ 0.3$k"; local o=$box; obj "*~ 300"; con $o 0 $box 0; local m=$box
            obj "+~ 44$k"; con $m 0 $box 0 ;;
      noise) obj "noise~" ;;
    esac
    gens+=($box)
  done
}
mc_snake() { obj "snake~ in $mc_channels"; snake=$box; local k
             for ((k = 0; k < mc_channels; k++)); do con ${gens[$k]} 0 $snake $k; done; }
mc_coefficients() { coef=(); local v; for v in -1.6 0.8 0.05 0.1 0.05; do obj "sig~ $v"; coef+=($box); done; }

signal_patch() { # file ms kind
  local file=$1 ms=$2 kind=$3 k
  patch_start
  targets=""
  case $kind in
    # $instances channels on each side: boxes of 8 channels against
    # one-channel peers (tabread4~ takes 8 channels too, one table per channel)
    fetchcub-mc|tabread4-mc|index-mc-none)
      table; mc_gens index; mc_snake
      for ((k = 0; k < instances / mc_channels; k++)); do
        case $kind in
          fetchcub-mc) obj "fetchcub~ t"; con $snake 0 $box 0 ;;
          tabread4-mc) obj "tabread4~ t t t t t t t t"; con $snake 0 $box 0 ;;
        esac
      done ;;
    wavecub-mc|freq-mc-none) table; mc_gens freq; mc_snake
      if [ $kind = wavecub-mc ]; then
        for ((k = 0; k < instances / mc_channels; k++)); do obj "wavecub~ t"; con $snake 0 $box 0; done
      fi ;;
    tabosc4-mc|freq-none) table; mc_gens freq
      if [ $kind = tabosc4-mc ]; then
        for ((k = 0; k < instances; k++)); do obj "tabosc4~ t"; con ${gens[$((k % mc_channels))]} 0 $box 0; done
      fi ;;
    sofilt-mc|noise-mc-none) mc_gens noise; mc_snake; mc_coefficients
      if [ $kind = sofilt-mc ]; then
        for ((k = 0; k < instances / mc_channels; k++)); do
          obj "sofilt~"; con $snake 0 $box 0
          for j in 0 1 2 3 4; do con ${coef[$j]} 0 $box $((j + 1)); done
        done
      fi ;;
    biquad-mc|noise-none) mc_gens noise
      if [ $kind = biquad-mc ]; then
        for ((k = 0; k < instances; k++)); do
          obj "biquad~ 1.6 -0.8 0.05 0.1 0.05"; con ${gens[$((k % mc_channels))]} 0 $box 0
        done
      fi ;;
    fetchcub|tabread4)
      table; gen_index
      if [ $kind = fetchcub ]; then o="fetchcub~ t"; else o="tabread4~ t"; fi
      for ((k = 0; k < instances; k++)); do obj "$o"; con $gen 0 $box 0; done ;;
    fetchcub-none) table; gen_index ;;
    wavecub|tabosc4|wavefilt-lp|wavefilt-bypass|wavefilt-up4)
      table; gen_freq
      case $kind in
        wavecub) o="wavecub~ t" ;; tabosc4) o="tabosc4~ t" ;; *) o="wavefilt~ t" ;;
      esac
      for ((k = 0; k < instances; k++)); do obj "$o"; con $gen 0 $box 0; targets+=" $box"; done
      case $kind in
        wavefilt-lp) at_load "cutoff 3000" ;;
        wavefilt-up4) at_load "upsample 4"; at_load "cutoff 3000" ;;
      esac ;;
    osc-none) table; gen_freq ;;
    tabosc4-biquad)
      table; gen_freq
      local args; args=$(biquad_args 3000 $rate)
      for ((k = 0; k < instances; k++)); do
        obj "tabosc4~ t"; con $gen 0 $box 0; local osc=$box
        obj "biquad~ $args"; con $osc 0 $box 0
      done ;;
    up4-biquad|up4-none)
      # the same chain oversampled four times in a subpatch
      table; gen_freq
      local args sub n=0 j
      args=$(biquad_args 3000 $((4 * rate)))
      sub="#N canvas 0 0 400 300 up 0;"$'\n'"#X obj 10 10 block~ 256 1 4;"$'\n'
      sub+="#X obj 10 30 inlet~;"$'\n'; n=2
      local links=""
      if [ $kind = up4-biquad ]; then
        for ((k = 0; k < instances; k++)); do
          sub+="#X obj 10 $((50 + k)) tabosc4~ t;"$'\n'
          sub+="#X obj 90 $((50 + k)) biquad~ $args;"$'\n'
          links+="#X connect 1 0 $n 0;"$'\n'"#X connect $n 0 $((n + 1)) 0;"$'\n'
          n=$((n + 2))
        done
      fi
      # the subpatch's lines, then its box in this patch
      boxes+="$sub$links"
      add restore "pd up"
      con $gen 0 $box 0 ;;
    sofilt|biquad|sofilt-none)
      obj "noise~"; local x=$box c=() v
      for v in -1.6 0.8 0.05 0.1 0.05; do obj "sig~ $v"; c+=($box); done
      for ((k = 0; k < instances; k++)); do
        case $kind in
          sofilt)
            obj "sofilt~"; con $x 0 $box 0
            for j in 0 1 2 3 4; do con ${c[$j]} 0 $box $((j + 1)); done ;;
          biquad) obj "biquad~ 1.6 -0.8 0.05 0.1 0.05"; con $x 0 $box 0 ;;
        esac
      done ;;
    cpole|cpole-none)
      obj "noise~"; local x=$box c=() v
      for v in 0.5 0.3 0.9 0.2; do obj "sig~ $v"; c+=($box); done
      # a biquad as two complex one-zero, one-pole pairs in a row
      if [ $kind = cpole ]; then
        for ((k = 0; k < instances; k++)); do
          local from=$x pair
          for pair in 1 2; do
            obj "czero~"; local z=$box
            con $from 0 $z 0; [ $pair = 2 ] && con $((from)) 1 $z 1
            con ${c[0]} 0 $z 2; con ${c[1]} 0 $z 3
            obj "cpole~"; con $z 0 $box 0; con $z 1 $box 1
            con ${c[2]} 0 $box 2; con ${c[3]} 0 $box 3
            from=$box
          done
        done
      fi ;;
  esac
  patch_end "$file" "$ms"
}

# curvramp and line: one long ramp at a grain of 0.01 ms, 100 outputs per ms,
# against the same object idle (so that loading the external is not counted).
# One instance: with many, the host's own insertion of each clock into its
# sorted list of clocks (a walk past every other clock) is most of the cost
# of an output, the same on both sides.
ramp_grain=0.01
ramp_patch() { # file ms kind [idle]
  local file=$1 ms=$2 kind=$3 idle=${4:-}
  patch_start
  case $kind in
    curvramp) obj "curvramp 0 $ramp_grain" ;;
    line) obj "line 0 $ramp_grain" ;;
  esac
  local o=$box
  if [ -z "$idle" ]; then
    obj loadbang; local lb=$box
    msg "1 $((ms * 10))"; con $lb 0 $box 0; con $box 0 $o 0
  fi
  patch_end "$file" "$ms"
}

# The bank's values: short decimals and full single-precision floats.
values_file() {
  awk -v c=$columns -v r=$rows 'BEGIN { srand(7)
    for (j = 0; j < r; j++) { line = ""
      for (i = 0; i < c; i++) {
        v = (i % 2) ? sprintf("%.9g", rand() * 2000 - 1000) : sprintf("%g", int(rand() * 20000 - 10000) / 100)
        line = line (i ? " " : "") v }
      print line ";" } }' >values.txt
}
# A bank file written by memgrid itself from those values.
make_bank() {
  patch_start
  obj "memgrid $columns $rows"; local g=$box
  local body="" j=0
  while IFS= read -r line; do
    body+="${body:+ \\, }set 0 $j ${line%;}"; j=$((j + 1))
  done <values.txt
  obj loadbang; local lb=$box
  msg "$body \\, write bank.txt"; con $lb 0 $box 0; con $box 0 $g 0
  patch_end prep.pd 0
  "${pd_cmd[@]}" -open prep.pd >prep.log 2>&1
  [ -s bank.txt ] || { cat prep.log >&2; echo "bench: the bank file was not written" >&2; exit 1; }
}
# memgrid and [text define]: read, read then write, read then interpolate;
# reads and writes <times> times over (the CPU patches)
bank_patch() { # file kind [interps [times]]
  local file=$1 kind=$2 interps=${3:-$interps} times=${4:-1} k
  local reads="" writes=""
  for ((k = 0; k < times; k++)); do
    reads+="${reads:+ \\, }read FILE"; writes+=" \\, write out.txt"
  done
  patch_start
  case $kind in
    memgrid-*) obj "memgrid $columns $rows"; local g=$box
      case $kind in
        memgrid-none) ;;
        memgrid-read) obj loadbang; local lb=$box; msg "${reads//FILE/bank.txt}"; con $lb 0 $box 0; con $box 0 $g 0 ;;
        memgrid-write) obj loadbang; local lb=$box; msg "read bank.txt$writes"; con $lb 0 $box 0; con $box 0 $g 0 ;;
        memgrid-interp)
          local weights k m=""
          weights=$(awk -v r=$rows 'BEGIN { for (j = 0; j < r; j++) printf "%s%g", (j ? " " : ""), 1 / (j + 1) }')
          for ((k = 0; k < interps; k++)); do m+=" \\, interp $weights"; done
          obj loadbang; local lb=$box; msg "read bank.txt$m"; con $lb 0 $box 0; con $box 0 $g 0 ;;
      esac ;;
    text-*) obj "text define tx"; local g=$box
      case $kind in
        text-none) ;;
        text-read) obj loadbang; local lb=$box; msg "${reads//FILE/values.txt}"; con $lb 0 $box 0; con $box 0 $g 0 ;;
        text-write) obj loadbang; local lb=$box; msg "read values.txt$writes"; con $lb 0 $box 0; con $box 0 $g 0 ;;
      esac ;;
  esac
  patch_end "$file" 0
}

# --- measuring -------------------------------------------------------------
instructions() { # the command's instruction count under callgrind
  local log
  log=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null $grind_options "$@" 2>&1 >/dev/null) || true
  echo "$log" | awk '/Collected :/ { print $NF }' | tail -1
}
grind_options=""
grind_pd() { instructions "${pd_cmd[@]}" -open "$1"; }
# The peers and the empty patches hold none of our objects: counted once,
# whichever build is measured.
declare -A grind_memo
grind_dsp_once() {
  [ -n "${grind_memo[$1]:-}" ] || grind_memo[$1]=$(grind_dsp "$1")
  echo "${grind_memo[$1]}"
}
# only what runs inside the host's DSP tick: the signal chain, not the
# building of the DSP graph or the loading of the patch
grind_dsp() { grind_options=--toggle-collect=dsp_tick instructions "${pd_cmd[@]}" -open "$1"; }

cpu_seconds() { # user + system of each command of a hyperfine JSON, in order
  awk -F': ' '/"user"/ { u = $2 + 0 } /"system"/ { print u + $2 }' "$1"
}

rows_md=""
# measure <name> <target> <units> <ours> <ours empty> <peer> <peer empty>: the
# four are commands that print an instruction count; the CPU pass runs the
# four commands of cpu_cmds (ours, ours empty, peer, peer empty)
measure() {
  local name=$1 target=$2 units=$3
  local a ea b eb
  a=$(eval "$4"); ea=$(eval "$5"); b=$(eval "$6"); eb=$(eval "$7")
  local ours peer ratio
  ours=$(awk -v x=$a -v e=$ea -v u=$units 'BEGIN { printf "%.3g", (x - e) / u }')
  if [ -n "$b" ]; then
    peer=$(awk -v x=$b -v e=$eb -v u=$units 'BEGIN { printf "%.3g", (x - e) / u }')
    ratio=$(awk -v a=$ours -v b=$peer 'BEGIN { printf "%.2f", a / b }')
  else
    peer="—"; ratio="—"
  fi
  # CPU time: rounds of the four commands one after the other, each round
  # $repeats times over; a round takes the least time of each command (the
  # machine only ever adds time), then the ratio
  local r p json ratios="" times
  for ((r = 0; r < rounds; r++)); do
    times=""
    for ((p = 0; p < repeats; p++)); do
      json=$work/cpu-$r-$p.json
      hyperfine -N --runs 1 --export-json "$json" "${cpu_cmds[@]}" >/dev/null 2>&1
      times+="$(cpu_seconds "$json")"$'\n'
    done
    ratios+="$(echo -n "$times" | awk '{ k = (NR - 1) % 4 + 1; if (!(k in t) || $1 < t[k]) t[k] = $1 } END {
        if (t[3] - t[4] > 0) printf "%.4f\n", (t[1] - t[2]) / (t[3] - t[4]); else print "nan" }')"$'\n'
  done
  local cpu="—"
  [ $rounds -eq 0 ] ||
    cpu=$(echo -n "$ratios" | sort -g | awk '{ v[NR] = $1 } END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.2f (%.2f–%.2f)", m, v[1], v[NR] }')
  rows_md+="| $name | $ours | $peer | $ratio | $cpu | $target |"$'\n'
  echo "  $name: ours $ours, peer $peer, ratio $ratio, CPU $cpu, target $target"
}

echo "== bench ($mode): ${grind_ms} ms under callgrind, ${cpu_ms} ms x $rounds rounds for CPU time =="
samples_grind=$((grind_ms * rate / 1000 * instances))
# signal pairs: <name> <target> <ours> <ours empty> <peer> <peer empty>
signal_pair() {
  local name=$1 target=$2 a=$3 ea=$4 b=$5 eb=$6 k
  for k in $a $ea $b $eb; do
    signal_patch "g-$k.pd" $grind_ms $k
    signal_patch "c-$k.pd" $cpu_ms $k
  done
  cpu_cmds=()
  for k in $a $ea $b $eb; do cpu_cmds+=("${pd_cmd[*]} -open c-$k.pd"); done
  measure "$name" "$target" $samples_grind "grind_dsp g-$a.pd" "grind_dsp_once g-$ea.pd" \
          "grind_dsp_once g-$b.pd" "grind_dsp_once g-$eb.pd"
}
# signal_pairs wide|vector: the targets are instructions, then CPU time on
# that kernel
signal_pairs() {
  local w=$1
  signal_pair "fetchcub~ / tabread4~" "≤ 0.6; CPU $([ $w = wide ] && echo "≤ 0.5" || echo "≤ 0.6")" \
              fetchcub fetchcub-none tabread4 fetchcub-none
  signal_pair "wavecub~ / tabosc4~" "≤ 0.7; CPU $([ $w = wide ] && echo "≤ 0.6" || echo "≤ 0.7")" \
              wavecub osc-none tabosc4 osc-none
  signal_pair "wavefilt~ cutoff 3000 / tabosc4~ → biquad~" "≤ 0.9; CPU $([ $w = wide ] && echo "≤ 0.6" || echo "≤ 0.7")" \
              wavefilt-lp osc-none tabosc4-biquad osc-none
  signal_pair "wavefilt~ cutoff 0 / tabosc4~" "≤ 1.0; CPU $([ $w = wide ] && echo "≤ 0.6" || echo "≤ 0.7")" \
              wavefilt-bypass osc-none tabosc4 osc-none
  signal_pair "wavefilt~ upsample 4 / the chain in block~ 256 1 4" "≤ 0.6; CPU $([ $w = wide ] && echo "≤ 0.45" || echo "≤ 0.5")" \
              wavefilt-up4 osc-none up4-biquad up4-none
  signal_pair "sofilt~ / biquad~ (constant coefficients)" "≤ 0.7; CPU ≤ 0.85" \
              sofilt sofilt-none biquad sofilt-none
  signal_pair "sofilt~ / two czero~ → cpole~ pairs (signal coefficients)" "≤ 0.3" \
              sofilt sofilt-none cpole cpole-none
}
# The multichannel pairs, in a host of 0.54 or later (OMBREL_BENCH_PD_MULTICHANNEL)
multichannel_pairs() {
  signal_pair "sofilt~ 8 ch / 8 × biquad~ (Pd $mc_version)" "≤ 0.3; CPU ≤ 0.35" sofilt-mc noise-mc-none biquad-mc noise-none
  signal_pair "wavecub~ 8 ch / 8 × tabosc4~ (Pd $mc_version)" "≤ 0.4; CPU ≤ 0.5" wavecub-mc freq-mc-none tabosc4-mc freq-none
  signal_pair "fetchcub~ 8 ch / tabread4~ 8 ch (Pd $mc_version)" "≤ 0.4; CPU ≤ 0.5" fetchcub-mc index-mc-none tabread4-mc index-mc-none
}
mc_version=""
[ -n "$mc_pd" ] && mc_version=$("$mc_pd" -version 2>&1 | head -1 | cut -d' ' -f1 | sed 's/^Pd-//')
avx2=0
grep -qw avx2 /proc/cpuinfo && avx2=1
# The builds whose signal objects are measured: name|build dir|cmake
# arguments.  The smoke run takes this build alone; the full run on a CPU
# with AVX2 takes each compiler with the kernel chosen at load (AVX2) and
# with the 4-lane kernel forced (SSE2), the one a CPU without AVX2 runs.
clang_args="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"
if [ $avx2 = 1 ]; then
  configs=("GCC, AVX2 (the 8-lane kernel, chosen at load)|$build|")
else
  configs=("GCC, SSE2 or NEON (the 4-lane kernel, chosen at load)|$build|")
fi
if [ $mode = full ] && [ $avx2 = 1 ] && command -v clang++ >/dev/null; then
  configs+=("GCC, SSE2 (the 4-lane kernel, \`-DOMBREL_KERNEL=vector\`)|$root/build-kernel-vector|-DOMBREL_KERNEL=vector"
            "clang, AVX2 (the 8-lane kernel, chosen at load)|$root/build-clang|$clang_args"
            "clang, SSE2 (the 4-lane kernel, \`-DOMBREL_KERNEL=vector\`)|$root/build-clang-kernel-vector|$clang_args -DOMBREL_KERNEL=vector")
fi
tables_md=""
saved_pd=("${pd_cmd[@]}")
for config in "${configs[@]}"; do
  IFS='|' read -r config_name config_dir config_args <<<"$config"
  if [ "$config_dir" != "$build" ]; then
    # shellcheck disable=SC2086
    cmake -S "$root" -B "$config_dir" -DCMAKE_BUILD_TYPE=Release $config_args >/dev/null
    cmake --build "$config_dir" -j "$jobs" --target fetchcub_tilde wavecub_tilde wavefilt_tilde \
          sofilt_tilde >"$work/config-build.log" 2>&1 || { cat "$work/config-build.log" >&2; exit 1; }
  fi
  echo "-- $config_name --"
  pd_cmd=(pd -nogui -noaudio -nrt -batch -noprefs -stderr -nostdpath -r $rate
          -path "$config_dir/ombrel-audio" -path "$build/ombrel-utils")
  rows_md=""
  kind=vector
  [[ $config_name == *AVX2* ]] && kind=wide
  signal_pairs $kind
  tables_md+=$'\n'"$config_name:"$'\n\n'"| pair (ours / peer) | ours | peer | ratio | CPU time ratio | target |"$'\n'"|---|---|---|---|---|---|"$'\n'"$rows_md"
done
pd_cmd=("${saved_pd[@]}")
rows_md=""
rows_mc_md=""
if [ -n "$mc_pd" ]; then
  echo "-- multichannel, Pd $mc_version --"
  pd_cmd=("$mc_pd" "${saved_pd[@]:1}")
  multichannel_pairs
  rows_mc_md=$rows_md
  rows_md=""
  pd_cmd=("${saved_pd[@]}")
fi

# The perform routines alone, outside the host (bench/kernels.cpp): each
# kernel, built by each compiler with the objects' flags.
kernels_md=""
for compiler in g++ clang++; do
  command -v $compiler >/dev/null || continue
  $compiler -std=c++20 -O3 -DNDEBUG -ffp-contract=off -Wno-psabi -I"$(awk -F= '/^PD_INCLUDE_DIR:/ { print $2 }' "$build/CMakeCache.txt")" \
            -I"$root/src/common" -I"$root/src/lib/ombrel-audio" "$root/bench/kernels.cpp" \
            -o "$work/kernels-$compiler"
  kernels_md+=$'\n'"$compiler:"$'\n\n''```'$'\n'"$("$work/kernels-$compiler" $([ $mode = smoke ] && echo 5 || echo 500))"$'\n''```'$'\n'
done

# curvramp / line, per output; for CPU time four times the signal patches'
# logical time (in 12 s the outputs cost some 0.05 s, and the ratio spread
# ±15 %)
for k in curvramp line; do
  ramp_patch "g-ramp-$k.pd" $grind_ms $k
  ramp_patch "g-ramp-$k-idle.pd" $grind_ms $k idle
  ramp_patch "c-ramp-$k.pd" $((cpu_ms * 4)) $k
  ramp_patch "c-ramp-$k-idle.pd" $((cpu_ms * 4)) $k idle
done
cpu_cmds=("${pd_cmd[*]} -open c-ramp-curvramp.pd" "${pd_cmd[*]} -open c-ramp-curvramp-idle.pd"
          "${pd_cmd[*]} -open c-ramp-line.pd" "${pd_cmd[*]} -open c-ramp-line-idle.pd")
measure "curvramp / line, per output (one instance)" "≤ 1.1" \
        "$(awk -v ms=$grind_ms -v g=$ramp_grain 'BEGIN { print ms / g }')" \
        "grind_pd g-ramp-curvramp.pd" "grind_pd g-ramp-curvramp-idle.pd" \
        "grind_pd g-ramp-line.pd" "grind_pd g-ramp-line-idle.pd"

# memgrid / [text define], per atom; interp per multiply-add
values_file
make_bank
for k in memgrid-none memgrid-read memgrid-write memgrid-interp text-none text-read text-write; do
  bank_patch "b-$k.pd" $k
done
# CPU time: forty times the interpolations and ten times the reads and
# writes, so that they outweigh starting Pd (once, a read or write costs a
# few hundredths of a second, and its ratio spread ±30 %)
bank_patch b-memgrid-interp-cpu.pd memgrid-interp $((interps * 40))
for k in memgrid-read memgrid-write text-read text-write; do
  bank_patch "b-$k-cpu.pd" $k $interps 10
done
bank_patch b-memgrid-read-once-cpu.pd memgrid-read $interps 1
bank_patch b-text-read-once-cpu.pd text-read $interps 1
atoms=$((columns * rows))
cpu_cmds=("${pd_cmd[*]} -open b-memgrid-write-cpu.pd" "${pd_cmd[*]} -open b-memgrid-read-once-cpu.pd"
          "${pd_cmd[*]} -open b-text-write-cpu.pd" "${pd_cmd[*]} -open b-text-read-once-cpu.pd")
measure "memgrid write / [text define] write, per atom (${columns}×${rows})" "≤ 0.8" $atoms \
        "grind_pd b-memgrid-write.pd" "grind_pd b-memgrid-read.pd" \
        "grind_pd b-text-write.pd" "grind_pd b-text-read.pd"
cpu_cmds=("${pd_cmd[*]} -open b-memgrid-read-cpu.pd" "${pd_cmd[*]} -open b-memgrid-none.pd"
          "${pd_cmd[*]} -open b-text-read-cpu.pd" "${pd_cmd[*]} -open b-text-none.pd")
measure "memgrid read / [text define] read, per atom" "≤ 0.5" $atoms \
        "grind_pd b-memgrid-read.pd" "grind_pd b-memgrid-none.pd" \
        "grind_pd b-text-read.pd" "grind_pd b-text-none.pd"
g++ -O2 -o floor "$root/bench/floor.cpp"
cpu_cmds=("${pd_cmd[*]} -open b-memgrid-interp-cpu.pd" "${pd_cmd[*]} -open b-memgrid-read.pd"
          "./floor $columns $rows $((interps * 40))" "./floor $columns $rows 0")
measure "memgrid interp ($rows weights) / a plain loop of the multiply-adds, per multiply-add" \
        "≤ 2 × floor" $((atoms * interps)) \
        "grind_pd b-memgrid-interp.pd" "grind_pd b-memgrid-read.pd" \
        "instructions ./floor $columns $rows $interps" "instructions ./floor $columns $rows 0"

cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD -- . ':!bench/RESULTS.md' 2>/dev/null || commit+=" (with uncommitted changes)"
{
  echo "# Benchmark results"
  echo
  echo "Written by \`./bench/run.sh$([ $mode = smoke ] && echo ' --smoke')\`. $(date -u '+%Y-%m-%d %H:%M UTC'),"
  echo "commit $commit, CPU: $cpu ($(nproc --all) cores), $(pd -version 2>&1 | head -1 | cut -d' ' -f1)."
  echo
  echo "Callgrind: instructions of each object per sample and instance (signal"
  echo "objects, counted inside the host's DSP tick; ${grind_ms} ms at $rate Hz, $instances instances), per output (curvramp and"
  echo "line, one instance, grain $ramp_grain ms), per atom (bank files of ${columns} × ${rows} cells) or per"
  echo "multiply-add (interp), with the same patch without the measured objects"
  echo "subtracted. CPU time: user + system of the same patches (${cpu_ms} ms of audio), both"
  echo "sides and their empty patches one after the other, $repeats times over in each of"
  echo "$rounds rounds; each round's ratio from the least time of each patch in it, then the"
  echo "median of the rounds' ratios, lowest to highest in brackets. The process ran"
  echo "on CPUs $(awk '/Cpus_allowed_list/ { print $2 }' /proc/self/status) (\`taskset -c 12-14 ./bench/run.sh\`: cores no other job loads);"
  echo "the whole run took $((SECONDS / 60)) minutes."
  echo
  echo "## The signal objects, per compiler and kernel"
  echo -n "$tables_md"
  echo
  if [ -n "$mc_pd" ]; then
    echo "## Multichannel (GCC, the kernel chosen at load)"
    echo
    echo "Boxes of 8 channels, $instances channels a side, per channel and sample, in"
    echo "Pd $mc_version (the same objects):"
    echo
    echo "| pair (ours / peer) | ours | peer | ratio | CPU time ratio | target |"
    echo "|---|---|---|---|---|---|"
    echo -n "$rows_mc_md"
    echo
  else
    echo "The multichannel pairs need a host of 0.54 or later: not run (set"
    echo "OMBREL_BENCH_PD_MULTICHANNEL to its pd)."
    echo
  fi
  echo "## The control objects (GCC)"
  echo
  echo "| pair (ours / peer) | ours | peer | ratio | CPU time ratio | target |"
  echo "|---|---|---|---|---|---|"
  echo -n "$rows_md"
  echo
  echo "## The perform routines alone"
  echo
  echo "\`bench/kernels.cpp\`: each perform routine called directly, block after block,"
  echo "64 instances on the patches' inputs; best of five rounds."
  echo -n "$kernels_md"
} >"$results"
echo "wrote $results"
