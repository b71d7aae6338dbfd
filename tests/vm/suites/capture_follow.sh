# orvik-capture following commands and processes whatever is chosen, the
# summary's accounting under a storm, -c, and a command ended with the
# capture, and the live lines' time order across CPUs (CaptureOrder).
orvik-capture-vm-tests --gtest_filter='CaptureFollow.*:CaptureOrder.*'
