# Loading, unloading, parameters and module information.
orvik-vm-tests --gtest_filter='ModuleLoad.*:Values/BufferDimAtLoad.*:ModuleInfo.*'
