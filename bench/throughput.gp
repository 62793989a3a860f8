# Plots bench/run's sweep: throughput against sessions, GET and PUT, fvhost
# against the reference responder.
#   gnuplot -e "data='throughput.dat'; output='throughput.svg'; subtitle='...'" bench/throughput.gp
set terminal svg size 960,420 dynamic font "sans,12" background rgb "white"
set output output
set multiplot layout 1,2 title "OBEX over loopback TCP, maxPacket 16384, 16 MiB objects\n{/*0.8 ".subtitle."}"
set logscale x 2
set xrange [0.8:80]
set xtics (1, 2, 4, 8, 16, 32, 64)
set xlabel "sessions at once"
set ylabel "object data, MB/s"
set logscale y
set yrange [50:30000]
set grid
set key left top
set style line 1 lc rgb "#1f5fa8" lw 2 pt 7 ps 0.8
set style line 2 lc rgb "#888888" lw 2 dt 2 pt 6 ps 0.8

set title "GET"
plot data using 1:2 with linespoints ls 1 title "fvhost", \
     data using 1:3 with linespoints ls 2 title "reference"
set title "PUT (flushed and moved into place)"
plot data using 1:5 with linespoints ls 1 title "fvhost", \
     data using 1:6 with linespoints ls 2 title "reference"
unset multiplot
