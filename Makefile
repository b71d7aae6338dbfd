# orvik: top-level commands.
#   make run    boot the arm64 VM with the module and stream decoded events
#               (DEMO_SECONDS=20; CMD='...' runs that command line instead)
#   make shell  the VM with the module loaded, an interactive shell
#   make test   every test: host unit tests, then the VM tests on every kernel
#               of the matrix (KERNELS="6.1 7.x" picks some; README lists them)
#   make soak   the VM stress suite with long runs, the main kernels 6.1 and 6.12
#   make unit   host build and unit tests only (simulation, ASan/UBSan)
#   make bench  benchmarks (host recorder and, in the VM, capture overhead)

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all host unit test run shell bench setup clean

all: host

setup:
	scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

host: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

unit: host
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

clean:
	rm -rf $(BUILD)

# The VM bench: module builds, initramfs, qemu boots (mk/vm.mk); the
# static arm64 orvik-capture (mk/lib.mk).
include mk/vm.mk
include mk/lib.mk

test: unit
	@$(MAKE) --no-print-directory vm-test

run:
	@$(VM_ROOT)/scripts/vm/run-module $(if $(CMD),--cmd '$(subst ','\'',$(CMD))') $(KVER)

shell:
	@$(VM_ROOT)/scripts/vm/run-module --shell $(KVER)

-include mk/bench.mk
