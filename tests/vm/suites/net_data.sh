# Socket data and options of a program talking to itself over loopback:
# TCP over IPv4 and IPv6, UDP batches, the DNS port, control data, options.
orvik-vm-tests --gtest_filter='NetData.*'
