#!/bin/sh
# /init of the test VM: mounts the kernel file systems, runs the suite named
# by orvik.suite= on the kernel command line, prints the results and the
# kernel log between markers for the host to read, and powers off.
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mount -t tracefs tracefs /sys/kernel/tracing 2>/dev/null
[ -c /dev/console ] && exec </dev/console >/dev/console 2>&1

# Loads the module with the given parameters (for suites that test a loaded
# module rather than loading).
orvik_load() {
	insmod /orvik.ko "$@"
}

suite= live=
for arg in $(cat /proc/cmdline); do
	case "$arg" in
	orvik.suite=*) suite=${arg#orvik.suite=} ;;
	orvik.live=1) live=1 ;;
	esac
done

echo "orvik-vm: kernel $(uname -r), suite '${suite}'"
rc=127
if [ -n "$suite" ] && [ -f "/suites/$suite.sh" ]; then
	cd /tmp
	if [ -n "$live" ]; then
		# Straight to the console as it happens (make run).
		( . "/suites/$suite.sh" ) 2>&1
		rc=$?
		echo "(shown above)" >/tmp/results
	else
		( . "/suites/$suite.sh" ) >/tmp/results 2>&1
		rc=$?
	fi
else
	echo "orvik-vm: no suite '$suite'" >/tmp/results
fi

echo "=== orvik-results begin ==="
cat /tmp/results
echo "=== orvik-results end ==="
echo "orvik-suite-exit: $rc"
echo "orvik-taint: $(cat /proc/sys/kernel/tainted)"
echo "=== orvik-dmesg begin ==="
dmesg
echo "=== orvik-dmesg end ==="
sync
poweroff -f
