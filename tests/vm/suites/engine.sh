# The capture engine: a quiet log under load, a faulty filler reported once
# per event code (test parameter), user strings at a page end,
# a ring too large for the machine.
orvik-vm-tests --gtest_filter='Engine.*:EngineFillerFault.*:EngineHugeRing.*'
