# A CPU taken offline before the consumer exists, and brought back.
orvik-vm-tests --gtest_filter='Hotplug.*'
