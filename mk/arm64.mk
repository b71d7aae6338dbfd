# The static arm64 user space, built by CMake with the toolchain file
# cmake/aarch64-linux-gnu.cmake: liborvik, orvik-capture, the VM test
# programs and whatever program a CMakeLists.txt declares with
# orvik_arm64_program. Included by mk/lib.mk and mk/vm.mk.
#
#   $(call arm64_build,<cmake targets>)   a recipe line that configures the
#                                         tree once and builds the targets
#   make -f mk/arm64.mk arm64-programs [ARM64_TARGETS="<name> ..."]
#                                         the named programs (default: all)
#
# The programs land in $(ARM64_OUT) (build-vm/arm64), the CMake tree in
# $(ARM64_OUT)/cmake. Builds of the one tree are serialised by a lock, so
# make -j may ask for several targets at once.

ifndef ORVIK_ARM64_MK
ORVIK_ARM64_MK := 1

ARM64_ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST)))/..)
ARM64_OUT ?= $(if $(VM_OUT),$(VM_OUT),$(ARM64_ROOT)/build-vm)/arm64
ARM64_BUILD ?= $(ARM64_OUT)/cmake
ARM64_CACHE ?= $(if $(ORVIK_CACHE),$(ORVIK_CACHE),$(ARM64_ROOT)/.cache)
ARM64_JOBS ?= $(if $(JOBS),$(JOBS),4)

arm64_build = @mkdir -p $(ARM64_BUILD) && flock $(ARM64_BUILD)/.lock sh -c '\
	if [ ! -f $(ARM64_BUILD)/build.ninja ]; then \
		cmake -S $(ARM64_ROOT) -B $(ARM64_BUILD) -G Ninja \
			-DCMAKE_TOOLCHAIN_FILE=$(ARM64_ROOT)/cmake/aarch64-linux-gnu.cmake \
			-DORVIK_PROGRAM_DIR=$(ARM64_OUT) -DORVIK_CACHE=$(ARM64_CACHE) \
			>$(ARM64_BUILD)/configure.log 2>&1 || \
		{ cat $(ARM64_BUILD)/configure.log; rm -f $(ARM64_BUILD)/build.ninja; exit 1; }; \
	fi; \
	cmake --build $(ARM64_BUILD) -j $(ARM64_JOBS) $(if $(1),--target $(1))'

ARM64_TARGETS ?=

.PHONY: arm64-programs

arm64-programs:
	$(call arm64_build,$(ARM64_TARGETS))

endif
