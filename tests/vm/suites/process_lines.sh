# orvik-capture on a program it starts: the exec event as a command line,
# cgroups, capabilities and flags by name, the environment on request, JSON.
orvik-capture-vm-tests --gtest_filter='ProcessLines.*'
