# SPDX-License-Identifier: MIT
# Tracking cost against the number of stored events, with the two yardsticks, from the blocks
# that tracking-data.py writes. Usage:
#   gnuplot -e "datafile='tracking.dat'; output='tracking-cost.png'" bench/plot-tracking.gp
if (!exists("datafile")) datafile = 'tracking.dat'
if (!exists("output")) output = 'tracking-cost.png'
set terminal pngcairo size 900,560 font ",10" noenhanced
set output output
set title "Storing one event with N already stored (process CPU per call)"
set xlabel "events already stored"
set ylabel "ms per event (log)"
set logscale xy
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key top left box opaque
set format y "%g"
set xrange [5:20000]
plot datafile index 0 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "event queue, keychain store", \
     datafile index 1 with linespoints lw 2 pt 5 lc rgb "#2ca02c" title "event queue, user-defaults store", \
     datafile index 2 with linespoints lw 1 pt 9 dt 2 lc rgb "#d62728" title "JSON file rewritten per event", \
     datafile index 3 with linespoints lw 1 pt 11 dt 3 lc rgb "#7f7f7f" title "blob-write floor (SQLite, synchronous=FULL)", \
     datafile index 4 with linespoints lw 1 pt 13 dt 3 lc rgb "#bcbd22" title "blob-write floor (SQLite, synchronous=NORMAL)", \
     datafile index 5 with linespoints lw 1 pt 2 ps 1.5 dt 4 lc rgb "black" title "goal"
