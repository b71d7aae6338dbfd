# 32-bit tasks: a static armhf program under a capture of every call gives
# no record, is counted in compat_syscalls_not_captured, breaks nothing.
orvik-vm-tests --gtest_filter='Compat.*'
