# User strings: every alignment and length at a page end, strings into an unmapped page, long strings, tagged pointers.
orvik-vm-tests --gtest_filter='UserString.*'
