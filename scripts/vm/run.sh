# The VM of `make run`: orvik loaded, orvik-capture streaming the decoded
# events of a small workload (files opened, read and written, processes
# forked and executed) to the console, then its statistics. Sourced by /init
# as the "run" suite; can be run by hand inside the VM too. Needs
# /orvik.ko and /bin/orvik-capture.

# The kernel's own log stays in dmesg: the console shows the capture.
dmesg -n 1
insmod /orvik.ko || { echo "run: insmod failed"; exit 1; }

orvik-capture --print-bytes 40 -d ${ORVIK_DEMO_SECONDS:-20} 2>/tmp/capture.err &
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
while [ $i -lt 5 ] && kill -0 $capture 2>/dev/null; do
	echo "line $i" >/tmp/demo.txt
	cat /tmp/demo.txt >/dev/null
	sh -c 'id -u; ls /tmp' >/dev/null
	i=$((i + 1))
	sleep 1
done
wait $capture
status=$?
cat /tmp/capture.err
rmmod orvik
[ $status -eq 0 ]
