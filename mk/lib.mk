# liborvik and orvik-capture as one static arm64 program for the VM and
# for real arm64 machines: no shared library needed at run time.
#
#   make capture-arm64    build-vm/arm64/orvik-capture
#
# Usable on its own too: make -f mk/lib.mk capture-arm64. The header-only
# libraries (nlohmann-json, CLI11) come from Debian's packages, installed by
# scripts/setup; only their own directories are put on the cross
# compiler's include path, never the host's /usr/include.

LIB_ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST)))/..)
CAPTURE_OUT ?= $(if $(VM_OUT),$(VM_OUT),$(LIB_ROOT)/build-vm)/arm64
CAPTURE_OBJ := $(CAPTURE_OUT)/capture-obj
CAPTURE_ARM64 := $(CAPTURE_OUT)/orvik-capture
CAPTURE_CXX ?= aarch64-linux-gnu-g++
CAPTURE_HEADERS := $(CAPTURE_OBJ)/third-party
CAPTURE_CXXFLAGS := -std=gnu++17 -O2 -g0 -Wall -Wextra -Werror \
	-I$(LIB_ROOT)/lib/include -I$(LIB_ROOT)/driver/src -isystem $(CAPTURE_HEADERS) -MMD -MP
CAPTURE_LDFLAGS := -static

# The module's own tables, the library, the program.
CAPTURE_SRCS := $(LIB_ROOT)/driver/src/tables/event_catalogue.cpp \
	$(LIB_ROOT)/driver/src/tables/value_names.cpp \
	$(LIB_ROOT)/driver/src/tables/syscall_table.cpp \
	$(sort $(wildcard $(LIB_ROOT)/lib/src/*.cpp)) \
	$(sort $(wildcard $(LIB_ROOT)/tools/capture/*.cpp))
CAPTURE_OBJS := $(patsubst $(LIB_ROOT)/%.cpp,$(CAPTURE_OBJ)/%.o,$(CAPTURE_SRCS))

.PHONY: capture-arm64

capture-arm64: $(CAPTURE_ARM64)

$(CAPTURE_HEADERS)/.stamp:
	@test -f /usr/include/nlohmann/json.hpp || { echo "nlohmann-json3-dev is missing: run scripts/setup" >&2; exit 1; }
	@test -f /usr/include/CLI/CLI.hpp || { echo "libcli11-dev is missing: run scripts/setup" >&2; exit 1; }
	@mkdir -p $(CAPTURE_HEADERS)
	@ln -sfn /usr/include/nlohmann $(CAPTURE_HEADERS)/nlohmann
	@ln -sfn /usr/include/CLI $(CAPTURE_HEADERS)/CLI
	@touch $@

$(CAPTURE_OBJ)/%.o: $(LIB_ROOT)/%.cpp $(CAPTURE_HEADERS)/.stamp
	@mkdir -p $(dir $@)
	@echo "  CXX     $(patsubst $(LIB_ROOT)/%,%,$<) (arm64)"
	@$(CAPTURE_CXX) $(CAPTURE_CXXFLAGS) -c $< -o $@

$(CAPTURE_ARM64): $(CAPTURE_OBJS)
	@echo "  LD      $@"
	@$(CAPTURE_CXX) $(CAPTURE_LDFLAGS) $(CAPTURE_OBJS) -o $@.tmp && mv $@.tmp $@

-include $(CAPTURE_OBJS:.o=.d)

# The VM tests of orvik-capture (tests/vm/capture), a static GoogleTest
# program that runs the static orvik-capture in the VM.
#
#   make capture-vm-tests   build-vm/arm64/orvik-capture-vm-tests
CAPTURE_TESTS_ARM64 := $(CAPTURE_OUT)/orvik-capture-vm-tests
CAPTURE_GTEST := $(if $(VM_CACHE),$(VM_CACHE),$(if $(ORVIK_CACHE),$(ORVIK_CACHE),$(LIB_ROOT)/.cache))/gtest-arm64/usr
CAPTURE_TEST_SRCS := $(sort $(wildcard $(LIB_ROOT)/tests/vm/capture/*.cpp)) $(LIB_ROOT)/tests/vm/vm_support.cpp

.PHONY: capture-vm-tests

capture-vm-tests: $(CAPTURE_TESTS_ARM64) $(CAPTURE_ARM64)

$(CAPTURE_TESTS_ARM64): $(CAPTURE_TEST_SRCS) $(wildcard $(LIB_ROOT)/tests/vm/*.h) $(LIB_ROOT)/driver/src/tables/ioctl_abi.h $(CAPTURE_HEADERS)/.stamp
	@mkdir -p $(dir $@)
	@echo "  CXX     $@"
	@rm -f $@.tmp; $(CAPTURE_CXX) -std=gnu++17 -O1 -g0 -Wall -Wextra -Werror -static -pthread \
		-isystem $(CAPTURE_GTEST)/include -isystem $(CAPTURE_HEADERS) -I$(LIB_ROOT)/tests/vm -I$(LIB_ROOT)/driver/src \
		$(CAPTURE_TEST_SRCS) -L$(CAPTURE_GTEST)/lib/aarch64-linux-gnu -lgtest_main -lgtest -o $@.tmp 2>&1 | \
		grep -v -E "getaddrinfo|in function .testing::internal::StreamingListener" >&2; \
		test -x $@.tmp && mv $@.tmp $@
