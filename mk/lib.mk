# liborvik and orvik-capture as one static arm64 program for the VM and
# for real arm64 machines: no shared library needed at run time.
#
#   make capture-arm64      build-vm/arm64/orvik-capture
#   make capture-vm-tests   build-vm/arm64/orvik-capture-vm-tests (the VM
#                           tests of orvik-capture, tests/vm/capture) and
#                           orvik-capture itself
#
# Usable on its own too: make -f mk/lib.mk capture-arm64. The sources are
# those of lib/CMakeLists.txt, tools/CMakeLists.txt and
# tests/vm/CMakeLists.txt, cross-built by mk/arm64.mk.

include $(dir $(lastword $(MAKEFILE_LIST)))arm64.mk

CAPTURE_OUT := $(ARM64_OUT)
CAPTURE_ARM64 := $(CAPTURE_OUT)/orvik-capture
CAPTURE_TESTS_ARM64 := $(CAPTURE_OUT)/orvik-capture-vm-tests

.PHONY: capture-arm64 capture-vm-tests

capture-arm64:
	$(call arm64_build,orvik-capture)

capture-vm-tests:
	$(call arm64_build,orvik-capture orvik-capture-vm-tests)
