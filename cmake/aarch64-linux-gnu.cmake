# Cross build of orvik's user space for 64-bit Arm Linux (Debian's
# aarch64-linux-gnu toolchain): liborvik, orvik-capture and the VM test
# programs, every program linked statically so that it runs in the test
# VM's busybox initramfs and on any arm64 machine without our libraries.
#
#   cmake -S . -B build-vm/arm64/cmake -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# (mk/arm64.mk does this for `make vm-progs` and `make capture-arm64`.)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Static programs; try_compile links them too, so a missing static
# library shows at configure time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries and headers come only from the cross toolchain's own root and
# the paths a target names (the cached arm64 GoogleTest); host tools run
# from the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
