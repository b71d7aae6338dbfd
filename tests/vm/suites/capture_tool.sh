# orvik-capture as a user runs it: live lines and JSON of a workload, -n, -d,
# Ctrl-C and the statistics, the errors a user meets, -w and -r (the saved
# file is also decoded on the host: capture_tool.host); a command's process
# tree, --pid following a child, --container, losses in the stream.
orvik-capture-vm-tests --gtest_filter='CaptureTool.*'
loaded=$?
orvik-capture-vm-tests --gtest_filter='CaptureToolProcesses.*:CaptureToolSmallRing.*'
processes=$?
orvik-capture-vm-tests --gtest_filter='CaptureToolNoModule.*'
unloaded=$?
[ $loaded -eq 0 ] && [ $processes -eq 0 ] && [ $unloaded -eq 0 ]
