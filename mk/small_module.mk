# One small module of our own (the VM tests' test module, the benchmark's
# floor module), built against one kernel header tree in a build folder of
# its own (the sources are linked there), like driver/kernel. The including
# Makefile sets SMALL_MODULE_DIR (its own folder), SMALL_MODULE_FILES (its
# Kbuild and sources) and O_MOD's default.
#
#   make -C <its folder> KDIR=<headers> O_MOD=<build folder>

KDIR ?= /lib/modules/$(shell uname -r)/build
host_arch := $(shell uname -m)

ifneq ($(host_arch),aarch64)
cross := ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-
endif
# A kernel built by a newer compiler than the machine's (Debian 13's gcc-14)
# has a toolchain-run beside its header tree (scripts/setup writes it): the
# kernel build runs through it, with that compiler.
toolchain_run := $(wildcard $(dir $(patsubst %/,%,$(KDIR)))toolchain-run)

.PHONY: all clean

all:
	@mkdir -p $(O_MOD)
	@for f in $(SMALL_MODULE_FILES); do ln -sfn $(SMALL_MODULE_DIR)/$$f $(O_MOD)/$$f; done
	$(toolchain_run) $(MAKE) -C $(KDIR) M=$(abspath $(O_MOD)) $(cross) modules

clean:
	rm -rf $(O_MOD)
