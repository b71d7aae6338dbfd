# Socket lifecycle and connection events of a program on loopback: TCP over
# IPv4 and IPv6, UNIX stream and datagram sockets, socket pairs, failures.
orvik-vm-tests --gtest_filter='NetLifecycle.*'
