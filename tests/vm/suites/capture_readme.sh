# Every orvik-capture example of the README, run as written against a
# workload (the host's tests/cli/readme_examples checks that each example
# line is in the test's table).
orvik-capture-vm-tests --gtest_filter='CaptureReadme.*'
