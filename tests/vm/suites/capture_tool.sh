# orvik-capture as a user runs it: live lines and JSON of a workload, -n, -d,
# Ctrl-C and the statistics, the errors a user meets, -w and -r (the saved
# file is also decoded on the host: capture_tool.host).
orvik-capture-vm-tests --gtest_filter='CaptureTool.*'
loaded=$?
orvik-capture-vm-tests --gtest_filter='CaptureToolNoModule.*'
unloaded=$?
[ $loaded -eq 0 ] && [ $unloaded -eq 0 ]
