# The locks behind the probes' facts kept busy under a capture of every
# call (descriptor table, UNIX datagram sockets, cgroups, renamed paths).
# Its length in seconds comes from the kernel command line:
#   orvik.contention_seconds=
for arg in $(cat /proc/cmdline); do
	case "$arg" in
	orvik.contention_seconds=*) export ORVIK_CONTENTION_SECONDS=${arg#*=} ;;
	esac
done
orvik-vm-tests --gtest_filter='Contention.*'
