# The arm64 VM bench: the module for Debian's 6.1 and 6.12 arm64 kernels,
# the static arm64 test programs, and the VM test and run targets.
#
#   make module KVER=6.1|6.12   build/kmod: build-vm/kmod-<KVER>/orvik.ko
#   make vm-progs               static arm64 test programs in build-vm/arm64
#   make vm-test                VM tests on every kernel of VM_KERNELS
#   make vm-run [KVER=6.12]     boot, load orvik, show its kernel log lines
#
# Usable on its own too: make -f mk/vm.mk <target>.

VM_ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST)))/..)
VM_OUT ?= $(VM_ROOT)/build-vm
VM_CACHE ?= $(if $(ORVIK_CACHE),$(ORVIK_CACHE),$(VM_ROOT)/.cache)
VM_KERNELS ?= 6.1 6.12
KVER ?= 6.12

VM_CXX := aarch64-linux-gnu-g++
VM_GTEST := $(VM_CACHE)/gtest-arm64/usr
VM_CXXFLAGS := -std=gnu++17 -O1 -g0 -Wall -Wextra -Werror -static -pthread \
	-isystem $(VM_GTEST)/include -I$(VM_ROOT)/driver/src -I$(VM_ROOT)/tests/vm
VM_LDLIBS := -L$(VM_GTEST)/lib/aarch64-linux-gnu -lgtest_main -lgtest

VM_TEST_SRCS := $(sort $(wildcard $(VM_ROOT)/tests/vm/*.cpp))
VM_TEST_BIN := $(VM_OUT)/arm64/orvik-vm-tests

.PHONY: vm-setup module vm-progs vm-test vm-run

vm-setup:
	@$(VM_ROOT)/scripts/setup

module: vm-setup
	@$(MAKE) --no-print-directory -C $(VM_ROOT)/driver/kernel \
		KDIR=$(VM_CACHE)/kernels/$(KVER)/build O_MOD=$(VM_OUT)/kmod-$(KVER)

vm-progs: $(VM_TEST_BIN)

# One static program with every VM test; each suite picks its tests.
# (glibc warns that a static getaddrinfo needs its shared libraries at run
# time: GoogleTest's unused streaming listener, filtered out here.)
$(VM_TEST_BIN): $(VM_TEST_SRCS) $(wildcard $(VM_ROOT)/tests/vm/*.h) $(wildcard $(VM_ROOT)/driver/src/*/*.h)
	@mkdir -p $(dir $@)
	@echo "  CXX     $@"
	@rm -f $@.tmp; $(VM_CXX) $(VM_CXXFLAGS) $(VM_TEST_SRCS) $(VM_LDLIBS) -o $@.tmp 2>&1 | \
		grep -v -E "getaddrinfo|in function .testing::internal::StreamingListener" >&2; \
		test -x $@.tmp && mv $@.tmp $@

vm-test:
	@$(VM_ROOT)/tests/vm/run --kernels "$(VM_KERNELS)"

vm-run:
	@$(VM_ROOT)/scripts/vm/run-module $(KVER)
