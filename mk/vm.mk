# The arm64 VM bench: the module for each kernel of the matrix (Debian's
# arm64 kernels, scripts/setup --list), the static arm64 test programs, and
# the VM test and run targets.
#
#   make module KVER=<kernel>   build-vm/kmod-<KVER>/orvik.ko (KVER: 6.1, 6.12, 7.x-16k, ...)
#   make vm-progs               every static arm64 program in build-vm/arm64,
#                               and the armhf one of the compat suite
#   make vm-test [KERNELS="6.1 7.x"]
#                               VM tests on every kernel of the matrix, or these
#   make vm-run [KVER=6.12]     boot, load orvik, show its kernel log lines
#   make soak                   the stress suite with long runs on the main
#                               kernels 6.1 and 6.12, or KERNELS
#                               (SOAK_SECONDS of storm, default 600)
#
# Usable on its own too: make -f mk/vm.mk <target>.

VM_ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST)))/..)
VM_OUT ?= $(VM_ROOT)/build-vm
VM_CACHE ?= $(if $(ORVIK_CACHE),$(ORVIK_CACHE),$(VM_ROOT)/.cache)
VM_KERNELS ?= $(if $(KERNELS),$(KERNELS),$(shell $(VM_ROOT)/scripts/setup --list))
SOAK_KERNELS ?= $(if $(KERNELS),$(KERNELS),6.1 6.12)
KVER ?= 6.12

# The static arm64 programs (CMake with cmake/aarch64-linux-gnu.cmake).
include $(VM_ROOT)/mk/arm64.mk
VM_TEST_BIN := $(ARM64_OUT)/orvik-vm-tests

.PHONY: vm-setup module vm-progs vm-test vm-run soak

vm-setup:
	@$(VM_ROOT)/scripts/setup --kernels "$(KVER)"

module: vm-setup
	@$(MAKE) --no-print-directory -C $(VM_ROOT)/driver/kernel \
		KDIR=$(VM_CACHE)/kernels/$(KVER)/build O_MOD=$(VM_OUT)/kmod-$(KVER)

# Every arm64 program the tree declares, built in parallel: the VM test
# programs (one with every VM test of tests/vm/*.cpp, each suite picks its
# tests; the tests of orvik-capture), orvik-capture and the benchmark's.
vm-progs: $(VM_OUT)/armhf/orvik-compat-calls
	$(call arm64_build,)

# The 32-bit (armhf) program of the compat suite: static, Debian's
# arm-linux-gnueabihf compiler (scripts/setup installs it).
$(VM_OUT)/armhf/orvik-compat-calls: $(VM_ROOT)/tests/vm/armhf/compat_calls.c
	@mkdir -p $(dir $@)
	arm-linux-gnueabihf-gcc -static -O2 -Wall -Wextra -Werror -o $@ $<

vm-test:
	@$(VM_ROOT)/tests/vm/run --kernels "$(VM_KERNELS)"

vm-run:
	@$(VM_ROOT)/scripts/vm/run-module $(KVER)

# The same programs as the stress suite of vm-test, for much longer: the
# storm of default rings for SOAK_SECONDS, the small-ring storm and each
# fuzz program for a tenth of it.
SOAK_SECONDS ?= 600
soak:
	@ORVIK_VM_TIMEOUT=$$(( $(SOAK_SECONDS) * 2 + 600 )) \
	ORVIK_VM_APPEND="orvik.stress_seconds=$(SOAK_SECONDS) orvik.stress_small_seconds=$$(( $(SOAK_SECONDS) / 10 )) orvik.fuzz_seconds=$$(( $(SOAK_SECONDS) / 10 ))" \
	$(VM_ROOT)/tests/vm/run --kernels "$(SOAK_KERNELS)" --suites stress
