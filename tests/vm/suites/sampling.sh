# Sampling in the real kernel: the dropping mode's window and markers, the
# tool's --sampling; the verbose log lines with the parameter on.
orvik-vm-tests --gtest_filter='Sampling.*:SamplingRoutes.*:VerboseLog.*:QuietLog.*'
