# Process control, memory, IPC and administration events of real system calls.
orvik-vm-tests --gtest_filter='Sys.*'
