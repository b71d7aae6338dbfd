# The VM of `make run` and `make shell`: orvik loaded, orvik-capture on the
# path. /etc/run.conf says what to do (mode=demo|cmd|shell, demo_seconds=N);
# without it, the demo. Sourced by /init as the "run" suite; can be run by
# hand inside the VM too. Needs /orvik.ko and /bin/orvik-capture.

mode=demo demo_seconds=20
[ -f /etc/run.conf ] && . /etc/run.conf
hostname orvik-vm

# The kernel's own log stays in dmesg: the console shows the capture.
dmesg -n 1
insmod /orvik.ko || { echo "run: insmod failed"; exit 1; }
ip link set lo up 2>/dev/null

# Fails when the module wrote a filler error line: an event it could not
# write as the catalogue declares it.
check_filler_lines() {
	if dmesg | grep -E 'orvik: corrupted filler|orvik: .*(NULL callback|should have added)' >/tmp/filler.err; then
		echo "run: the kernel log holds filler error lines:"
		head -n 20 /tmp/filler.err
		return 1
	fi
	return 0
}

case "$mode" in
shell)
	if [ -f /etc/run.stdin ]; then
		sh -l </etc/run.stdin
	else
		echo "run: orvik is loaded; orvik-capture --help says what it does"
		setsid cttyhack sh -l
	fi
	rmmod orvik 2>/dev/null
	# A quiet power-off: the kernel log follows only when it holds a
	# warning (or with VERBOSE=1).
	if [ -z "${verbose:-}" ] && ! dmesg | grep -qiE 'warning|bug:|oops|call trace|lockup|stall|hung task'; then
		dmesg -c >/dev/null
	fi
	return 0 2>/dev/null || exit 0
	;;
cmd)
	# The command's own status is reported for the host to pass on; the
	# suite itself fails only on a filler error line.
	orvik-capture --print-bytes 60 -- sh -c "$(cat /etc/run.cmd)"
	echo "orvik-run-status: $?"
	status=0
	check_filler_lines || status=1
	rmmod orvik
	[ $status -eq 0 ]
	return $? 2>/dev/null || exit $?
	;;
esac

# The demo: a workload with files, processes and network, for
# demo_seconds, shown as it happens.
orvik-capture --print-bytes 40 -d "$demo_seconds" 2>/tmp/capture.err &
capture=$!
# Start the workload once the capture runs.
n=0
while ! grep -q "capturing on" /tmp/capture.err 2>/dev/null; do
	n=$((n + 1))
	if [ $n -gt 100 ] || ! kill -0 $capture 2>/dev/null; then
		cat /tmp/capture.err
		exit 1
	fi
	sleep 1
done

i=0
while kill -0 $capture 2>/dev/null; do
	echo "line $i" >/tmp/demo.txt
	cat /tmp/demo.txt >/dev/null
	mkdir -p /tmp/demo.d && mv /tmp/demo.txt /tmp/demo.d/kept.txt && rm -rf /tmp/demo.d
	sh -c 'id -u; ls /nonexistent' >/dev/null 2>&1
	nc -l -p 8080 >/dev/null 2>&1 &
	server=$!
	sleep 1
	echo "GET / HTTP/1.0" | nc -w 1 127.0.0.1 8080 2>/dev/null
	kill $server 2>/dev/null
	wait $server 2>/dev/null
	i=$((i + 1))
done
wait $capture
status=$?
cat /tmp/capture.err
check_filler_lines || status=1
rmmod orvik
[ $status -eq 0 ]
