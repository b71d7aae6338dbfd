# The engine under load, faults and bad input: the storm of four consumers
# (default rings, then the smallest rings), the interface fuzz and the
# user-memory fuzz. Durations and the seed come from the kernel command
# line (make soak: long durations; a failure prints its seed, replayed
# with ORVIK_VM_APPEND=orvik.stress_seed=N):
#   orvik.stress_seconds=  orvik.stress_small_seconds=  orvik.fuzz_seconds=
#   orvik.stress_seed=
for arg in $(cat /proc/cmdline); do
	case "$arg" in
	orvik.stress_seconds=*) export ORVIK_STRESS_SECONDS=${arg#*=} ;;
	orvik.stress_small_seconds=*) export ORVIK_STRESS_SMALL_SECONDS=${arg#*=} ;;
	orvik.fuzz_seconds=*) export ORVIK_FUZZ_SECONDS=${arg#*=} ;;
	orvik.stress_seed=*) export ORVIK_STRESS_SEED=${arg#*=} ;;
	esac
done
orvik-stress-vm-tests
