# The Debian packages on the real module: liborvik0 and orvik-tools unpacked
# with dpkg-deb into the root (the arm64 C and C++ run-time libraries are
# there as on a Debian system), the packaged orvik-capture run against the
# module, and the example agent (built against the packaged liborvik-dev)
# watching a small workload. Results as GoogleTest lines for check-log.
pkg_result() { # name status detail
	if [ "$2" = 0 ]; then
		echo "[       OK ] Packages.$1 (0 ms)"
	else
		echo "$3"
		echo "[  FAILED  ] Packages.$1 (0 ms)"
		pkg_failed=1
	fi
}
pkg_failed=0
insmod /orvik.ko
ip link set lo up

for d in /debs/liborvik0_*.deb /debs/orvik-tools_*.deb; do
	dpkg-deb -x "$d" / || echo "dpkg-deb -x $d failed"
done
[ -x /usr/bin/orvik-capture ] && [ -e /usr/lib/aarch64-linux-gnu/liborvik.so.0 ]
pkg_result UnpackWithDpkgDeb $? "$(ls -lR /usr 2>&1 | head -20)"

# The packaged tool, dynamically linked to the packaged library.
out=$(/usr/bin/orvik-capture --version 2>&1)
echo "$out" | grep -q '^module orvik 10\.2\.0+driver$'
pkg_result CaptureVersionNamesTheModule $? "$out"
/usr/bin/orvik-capture -e openat -- cat /etc/hostname >/tmp/tool.out 2>/tmp/tool.err
rc=$?
grep -q 'cat [0-9]*/[0-9]* openat(.*name="/etc/hostname"' /tmp/tool.out
hit=$?
[ $rc -eq 0 ] && [ $hit -eq 0 ]
pkg_result PackagedCaptureSeesACommand $? "rc=$rc; $(head -5 /tmp/tool.out; cat /tmp/tool.err)"

# The agent: a listener, then a shell that moves itself into a container's
# cgroup and starts a client connecting to the listener.
/bin/orvik-agent >/tmp/agent.out 2>/tmp/agent.err &
agent=$!
for i in $(seq 200); do grep -q 'watching' /tmp/agent.err && break; sleep 0.1; done
nc -l -p 8080 127.0.0.1 >/dev/null 2>&1 &
listener=$!
# Listening (port 8080 = 1F90, state 0A) before the client connects.
for i in $(seq 200); do grep -q ':1F90 00000000:0000 0A' /proc/net/tcp && break; sleep 0.1; done
# The client runs in a container's cgroup, as a runtime names it.
cid=3f2a9c1b0d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8
grep -q ' cgroup2 ' /proc/mounts || { mkdir -p /sys/fs/cgroup && mount -t cgroup2 none /sys/fs/cgroup; }
# A controller enabled below the root, as runtimes do: the events name the
# cgroups of the task's controllers, and one left at the root says "/".
echo +pids >/sys/fs/cgroup/cgroup.subtree_control
mkdir -p /sys/fs/cgroup/docker-$cid.scope
sh -c "echo \$\$ >/sys/fs/cgroup/docker-$cid.scope/cgroup.procs && echo hello | nc 127.0.0.1 8080"
# The agent prints what the rings hold when it is stopped: no wait needed.
kill -TERM $agent
wait $agent
rc=$?
kill $listener 2>/dev/null
# The client's exec, with its parent: the shell that started it.
sh_pid=$(grep '"event":"exec"' /tmp/agent.out | grep -F "\"args\":[\"-c\",\"echo \$\$ >/sys/fs/cgroup/docker-$cid.scope/cgroup.procs" |
	sed -n 's/.*"pid":\([0-9]*\),.*/\1/p' | head -1)
exec_line=$(grep '"event":"exec"' /tmp/agent.out | grep -F '"args":["127.0.0.1","8080"]' | head -1)
[ -n "$sh_pid" ] && echo "$exec_line" |
	grep -q "\"pid\":[0-9]*,\"ppid\":$sh_pid,\"comm\":\"[^\"]*\",\"exe\":\"[^\"]*nc\",\"container\":\"3f2a9c1b0d4e\""
pkg_result AgentPrintsTheExecWithItsProcess $? "sh $sh_pid; $(grep exec /tmp/agent.out | tail -5; cat /tmp/agent.err)"
conn=$(grep '"event":"connect"' /tmp/agent.out | grep '"exe":"[^"]*nc"' | head -1)
echo "$conn" | grep -q "\"ppid\":$sh_pid,.*\"container\":\"3f2a9c1b0d4e\",\"res\":0,\"dst\":\"127.0.0.1\",\"dport\":8080"
pkg_result AgentPrintsTheOutboundConnect $? "$(grep connect /tmp/agent.out | head -5)"
summary=$(tail -1 /tmp/agent.out)
[ $rc -eq 0 ] && echo "$summary" | grep -q '^{"summary":{"events":[1-9][0-9]*,"bad_records":0,"drop_buf":0,"drop_pf":0}}$'
pkg_result AgentStopsCleanlyWithItsLossCounts $? "rc=$rc; $summary"
rmmod orvik
[ $pkg_failed -eq 0 ]
