# orvik-capture following commands and processes whatever is chosen, the
# summary's accounting under a storm, -c, a command ended with the
# capture, descriptors and rotated files on replay, the live lines' time
# order across CPUs (CaptureOrder); filler faults kept in capture files (a
# module loaded with a filler made to fail).
orvik-capture-vm-tests --gtest_filter='CaptureFollow.*:CaptureOrder.*'
follow=$?
orvik-capture-vm-tests --gtest_filter='CaptureFollowFillerFault.*'
filler=$?
[ $follow -eq 0 ] && [ $filler -eq 0 ]
