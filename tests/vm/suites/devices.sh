# The devices, their mappings and the control commands of the loaded module.
orvik-vm-tests --gtest_filter='Devices.*:DevicesTwoConsumers.*:DevicesBrokenFiller.*'
