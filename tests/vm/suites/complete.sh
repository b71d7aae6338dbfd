# The opt-in settings: complete generic exits, entry events and durations,
# and a plain consumer beside an opting one.
orvik-vm-tests --gtest_filter='Complete.*'
