# The instruction-count benchmark: orvik loaded with its default parameters,
# then the benchmark program (one CPU, the emulator counting instructions).
# orvik.bench_iters=, orvik.bench_reps= and orvik.bench_drain_us= on the
# kernel command line change its loop length, repetitions and drain sleep;
# orvik.bench_calls=, orvik.bench_modes= and orvik.bench_tables= keep only the
# named ones; orvik.bench_proc_iters= sets the process calls' loop length.
args=
for arg in $(cat /proc/cmdline); do
	case "$arg" in
	orvik.bench_iters=*) args="$args --iters ${arg#orvik.bench_iters=}" ;;
	orvik.bench_reps=*) args="$args --reps ${arg#orvik.bench_reps=}" ;;
	orvik.bench_drain_us=*) args="$args --drain-sleep-us ${arg#orvik.bench_drain_us=}" ;;
	orvik.bench_calls=*) args="$args --calls ${arg#orvik.bench_calls=}" ;;
	orvik.bench_modes=*) args="$args --modes ${arg#orvik.bench_modes=}" ;;
	orvik.bench_tables=*) args="$args --tables ${arg#orvik.bench_tables=}" ;;
	orvik.bench_proc_iters=*) args="$args --proc-iters ${arg#orvik.bench_proc_iters=}" ;;
	esac
done
# Room for the settings table's eight consumers.
orvik_load max_consumers=8 || { echo "bench: insmod failed"; exit 1; }
orvik-icount-bench $args
