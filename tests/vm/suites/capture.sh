# Capture of real system calls through the devices, and the probes' hit counters.
orvik-vm-tests --gtest_filter='Capture.*:CaptureSmallRing.*'
