# The instruction-count benchmark: orvik loaded with its default parameters,
# then the benchmark program (one CPU, the emulator counting instructions).
# orvik.bench_iters=, orvik.bench_reps= and orvik.bench_drain_us= on the
# kernel command line change its loop length, repetitions and drain sleep;
# orvik.bench_calls= and orvik.bench_modes= keep only the named ones.
args=
for arg in $(cat /proc/cmdline); do
	case "$arg" in
	orvik.bench_iters=*) args="$args --iters ${arg#orvik.bench_iters=}" ;;
	orvik.bench_reps=*) args="$args --reps ${arg#orvik.bench_reps=}" ;;
	orvik.bench_drain_us=*) args="$args --drain-sleep-us ${arg#orvik.bench_drain_us=}" ;;
	orvik.bench_calls=*) args="$args --calls ${arg#orvik.bench_calls=}" ;;
	orvik.bench_modes=*) args="$args --modes ${arg#orvik.bench_modes=}" ;;
	esac
done
orvik_load || { echo "bench: insmod failed"; exit 1; }
orvik-icount-bench $args
