# File events: opens, overlay layers, data of reads and writes, in-kernel transfers, metadata calls.
orvik-vm-tests --gtest_filter='FileCapture.*'
