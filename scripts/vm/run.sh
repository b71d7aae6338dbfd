# The VM of `make run`: load orvik, show what it logs and its parameters,
# unload it again.
echo "orvik-run: insmod /orvik.ko verbose=1"
insmod /orvik.ko verbose=1 || exit 1
dmesg | grep 'orvik: '
echo "orvik-run: parameters"
for p in /sys/module/orvik/parameters/*; do
	echo "    $(basename "$p") = $(cat "$p")"
done
echo "orvik-run: rmmod orvik"
rmmod orvik || exit 1
dmesg | grep 'orvik: ' | tail -n 1
