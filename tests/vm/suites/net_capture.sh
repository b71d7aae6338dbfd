# orvik-capture on a loopback HTTP connection: text lines with the tuple and
# the escaped payload with its byte count, structured JSON, and the
# snapshot-length options.
orvik-capture-vm-tests --gtest_filter='NetCapture.*'
