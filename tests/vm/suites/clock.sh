# The records' timestamps: the wall clock around each call on every CPU, in
# order per CPU, and a step of the wall clock followed within one window.
orvik-vm-tests --gtest_filter='Clock.*'
