# The README's pictures, from the data that scripts/pictures.sh extracts from
# the host's output (gnuplot -e "data='<dir>'; out='<dir>'" plots.gp).
set terminal pngcairo size 900,480 font "DejaVu Sans,11" linewidth 1.5 noenhanced
set termoption noenhanced
set grid lc rgb "#dddddd"
set key top right box opaque
sr = 44100.0
bin = sr / 8192

# curvramp beside line on the same targets, a retarget at 200 ms
set output out."/curvramp.png"
set title "curvramp beside line: 0 to 1 in 400 ms, retargeted at 200 ms to 0.2 in 300 ms, then 0.7 in 250 ms (grain 5 ms)"
set xlabel "time (ms)"; set ylabel "output"
set key bottom right
plot data."/line.dat" using 1:2 with linespoints pt 7 ps 0.4 lc rgb "#999999" title "line", \
     data."/curvramp.dat" using 1:2 with linespoints pt 7 ps 0.4 lc rgb "#c0392b" title "curvramp"
set key top right

# the four-point cubic beside linear and tabread4~
set output out."/cubic.png"
set title "fetchcub~ (Catmull-Rom cubic) beside tabread4~ and straight lines, on the same ten points"
set xlabel "index (points)"; set ylabel "value"
plot data."/points.dat" using 1:2 with linespoints pt 7 ps 1 lc rgb "#999999" title "points, linear", \
     data."/t4.dat" using 2:3 with lines lc rgb "#2980b9" title "tabread4~", \
     data."/cub.dat" using 2:3 with lines lc rgb "#c0392b" title "fetchcub~"

# spectra of a raw saw at 1000 Hz
set terminal pngcairo size 900,1000 font "DejaVu Sans,11" linewidth 1 noenhanced
set output out."/saw-aliasing.png"
set multiplot layout 4,1 title "A raw saw at 1000 Hz: spectrum in dB below the fundamental (8192 points, Hann window)"
set ylabel "dB"; unset xlabel
unset key
do for [s in "tabosc4 wavecub wavefilt1 wavefilt4"] {
  # stats only sees the points inside the ranges in force
  set autoscale
  stats data."/".s.".dat" using 2 nooutput
  peak = STATS_max
  set xrange [0:22050]; set yrange [-120:5]
  name = s eq "tabosc4" ? "tabosc4~" : s eq "wavecub" ? "wavecub~" : s eq "wavefilt1" ? "wavefilt~, cutoff 15 kHz, upsample 1" : "wavefilt~, cutoff 15 kHz, upsample 4"
  if (s eq "wavefilt4") { set xlabel "frequency (Hz)" }
  set title name
  plot data."/".s.".dat" using ($1*bin):(20*log10($2/peak + 1e-12)) with lines lc rgb "#c0392b"
}
unset multiplot
set autoscale; set key

# wavefilt~'s lowpass
set terminal pngcairo size 900,480 font "DejaVu Sans,11" linewidth 1.5 noenhanced
set output out."/wavefilt-lowpass.png"
set title "wavefilt~ lowpass: magnitude response at four cutoffs (upsample 1), from its impulse response"
set xlabel "frequency (Hz)"; set ylabel "dB"
set logscale x; set xrange [20:22050]; set yrange [-80:15]
set key bottom left
plot for [c in "500 2000 8000 16000"] data."/lp".c.".dat" using ($1*bin):(20*log10($2 + 1e-12)) with lines title "cutoff ".c." Hz"
unset logscale x; set autoscale

# sofilt~ beside biquad~
set output out."/sofilt-step.png"
set title "Step response of one lowpass (500 Hz, Q 4): sofilt~ beside biquad~"
set xlabel "time (ms)"; set ylabel "output"
set key bottom right
plot data."/biquad.dat" using ($1*1000/sr):2 with lines lw 6 lc rgb "#aaaaaa" title "biquad~ (fb1 = -a1, fb2 = -a2)", \
     data."/sofilt.dat" using ($1*1000/sr):2 with lines lc rgb "#c0392b" title "sofilt~"
