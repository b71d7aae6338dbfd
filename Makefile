# orvik: top-level commands.
#   make run    boot the arm64 VM with the module and stream decoded events
#               (DEMO_SECONDS=20; CMD='...' runs that command line instead)
#   make shell  the VM with the module loaded, an interactive shell
#   make test   every test: host unit tests, the package checks (lintian,
#               DKMS), then the VM tests on every kernel of the matrix
#               (KERNELS="6.1 7.x" picks some; README lists them)
#   make deb    the Debian packages in build-deb (mk/package.mk)
#   make soak   the VM stress suite with long runs, the main kernels 6.1 and 6.12
#   make unit   host build and unit tests only (simulation, ASan/UBSan)
#   make host   liborvik and orvik-capture only, in the unit tests' tree
#   make install [DESTDIR=...] [PREFIX=/usr/local]
#               a release build of liborvik and orvik-capture (no tests,
#               no sanitizers) in build-install, installed under PREFIX
#   make bench  benchmarks (host recorder and, in the VM, capture overhead)

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

INSTALL_BUILD ?= build-install
PREFIX ?= /usr/local

.PHONY: all host unit test run shell bench setup clean install

all: host

setup:
	scripts/setup

# The repo's own tree has every test, fuzzer and benchmark on.
$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DORVIK_BUILD_TESTS=ON -DORVIK_BUILD_FUZZ=ON \
		-DORVIK_BUILD_BENCH=ON $(CMAKE_FLAGS)

host: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target orvik_lib orvik_shared orvik-capture

unit: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

install:
	cmake -S . -B $(INSTALL_BUILD) -DORVIK_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(INSTALL_BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)

# The VM bench: module builds, initramfs, qemu boots (mk/vm.mk); the
# static arm64 orvik-capture (mk/lib.mk).
include mk/vm.mk
include mk/lib.mk
include mk/package.mk

test: unit
	@$(MAKE) --no-print-directory package-test
	@$(MAKE) --no-print-directory vm-test

run:
	@$(VM_ROOT)/scripts/vm/run-module $(if $(CMD),--cmd '$(subst ','\'',$(CMD))') $(KVER)

shell:
	@$(VM_ROOT)/scripts/vm/run-module --shell $(KVER)

-include mk/bench.mk
