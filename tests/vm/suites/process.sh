# Process events of real programs: fork, vfork, threads, clone into a new pid
# namespace, clone3, execs and failed execs, executables, cgroup v2, exits
# and reapers, signals, context switches.
orvik-vm-tests --gtest_filter='Process.*'
