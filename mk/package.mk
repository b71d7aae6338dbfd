# Debian packages and DKMS.
#
#   make deb            build-deb/*.deb: orvik-dkms (all), liborvik0,
#                       liborvik-dev, orvik-tools (arm64, cross built)
#   make package-test   the packages checked (lintian, contents, the example
#                       agent built against them), and Debian's dkms building
#                       and installing the module for each kernel of
#                       VM_KERNELS, as make module builds it
#
# The VM suite `packages` unpacks the packages in the guest (tests/vm/run
# builds them for it). Usable on its own too: make -f mk/package.mk deb.

PKG_ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST)))/..)
PKG_OUT ?= $(PKG_ROOT)/build-deb
PKG_KERNELS ?= $(if $(VM_KERNELS),$(VM_KERNELS),6.1 6.12)

.PHONY: deb package-test

deb:
	@$(PKG_ROOT)/scripts/package/build-debs $(PKG_ROOT) $(PKG_OUT)

# dkms from the package (its postinst and prerm) on every kernel that this
# machine's compiler builds for (dkms-check names the others); from the tree
# (as the README's set-up from source does) on the first one.
package-test:
	@$(PKG_ROOT)/tests/package/deb-check $(PKG_ROOT) $(PKG_OUT)
	@$(PKG_ROOT)/tests/package/dkms-check --deb "$$(ls $(PKG_OUT)/orvik-dkms_*_all.deb | tail -1)" \
		$(PKG_ROOT) $(PKG_OUT)/dkms $(PKG_KERNELS)
	@$(PKG_ROOT)/tests/package/dkms-check $(PKG_ROOT) $(PKG_OUT)/dkms-source $(firstword $(PKG_KERNELS))
