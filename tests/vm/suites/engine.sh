# The capture engine: a quiet log under load, user strings at a page end,
# a ring too large for the machine.
orvik-vm-tests --gtest_filter='Engine.*:EngineHugeRing.*'
