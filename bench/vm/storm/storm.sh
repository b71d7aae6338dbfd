# The capture tool under a storm: orvik loaded with its default parameters
# (the default ring size), then each mode of orvik-storm-bench in turn:
# -w to a file, text lines to a file, JSON lines to a file, and the same
# with the earlier tool (/bin/orvik-capture-old) when the image has it.
# Two storms: paced (each worker at most orvik.storm_rate= rounds a second,
# near the rate the tool was first measured against) and flat out (all the
# machine gives). orvik.storm_seconds= and orvik.storm_rounds= on the kernel
# command line change the storm's length and the rounds.
seconds=20 rounds=1 rate=600
for arg in $(cat /proc/cmdline); do
	case "$arg" in
	orvik.storm_seconds=*) seconds=${arg#orvik.storm_seconds=} ;;
	orvik.storm_rounds=*) rounds=${arg#orvik.storm_rounds=} ;;
	orvik.storm_rate=*) rate=${arg#orvik.storm_rate=} ;;
	esac
done
ip link set lo up 2>/dev/null
orvik_load || { echo "bench-storm: insmod failed"; exit 1; }
new=/bin/orvik-capture old=/bin/orvik-capture-old
modes="-w=$new,-v,-w,/tmp/storm.orvik text=$new,-v json=$new,-v,--json"
if [ -x "$old" ]; then
	modes="$modes old-w=$old,-v,-w,/tmp/storm.orvik old-text=$old,-v old-json=$old,-v,--json"
fi
status=0
orvik-storm-bench --seconds "$seconds" --rounds "$rounds" --rounds-per-s "$rate" $modes || status=1
orvik-storm-bench --seconds "$seconds" --rounds "$rounds" $modes || status=1
[ $status -eq 0 ]
