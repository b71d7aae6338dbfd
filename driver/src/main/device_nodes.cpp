/*
 * The devices of the module: one character-device region, one class, and
 * per possible CPU a character device with its node "orvik<N>". Created at
 * load step by step, each step with its undo.
 */
#include "devices.h"

#include "../platform/log.h"

plat_u32 g_ppm_numdevs;
plat_u32 g_ppm_major;
struct plat_class *g_ppm_class;
ppm_device *g_ppm_devs;

namespace {

/* Devices 0 .. g_ppm_devices_added - 1 have their character device and
 * node; the failing one of a load was undone on the spot. */
plat_u32 g_ppm_devices_added;

void remove_devices_below(plat_u32 n)
{
	while (n-- > 0) {
		plat_device_destroy(g_ppm_class, g_ppm_major, g_ppm_devs[n].minor);
		plat_cdev_del(g_ppm_devs[n].cdev);
		g_ppm_devs[n].cdev = nullptr;
	}
	g_ppm_devices_added = 0;
}

} // namespace

void ppm_devnode(const void *device, plat_u16 *mode)
{
	(void)device;
	if (mode)
		*mode = PPM_DEVICE_MODE;
}

int ppm_region_create(void)
{
	g_ppm_numdevs = plat_num_possible_cpus();
	if (plat_chrdev_region_alloc(g_ppm_numdevs, PPM_DEVICE_NAME, &g_ppm_major) != 0) {
		ORVIK_ERR("could not allocate major number for %s", PPM_DEVICE_NAME);
		return -PLAT_ENOMEM;
	}
	return 0;
}

void ppm_region_destroy(void)
{
	plat_chrdev_region_free(g_ppm_major, g_ppm_numdevs);
}

int ppm_class_create(void)
{
	g_ppm_class = plat_class_create(PPM_DEVICE_NAME);
	if (!g_ppm_class) {
		ORVIK_ERR("can't allocate device class");
		return -PLAT_EFAULT;
	}
	return 0;
}

void ppm_class_destroy(void)
{
	plat_class_destroy(g_ppm_class);
	g_ppm_class = nullptr;
}

int ppm_devs_alloc(void)
{
	g_ppm_devs = static_cast<ppm_device *>(plat_vzalloc(g_ppm_numdevs * sizeof(ppm_device)));
	if (!g_ppm_devs) {
		ORVIK_ERR("can't allocate devices");
		return -PLAT_ENOMEM;
	}
	return 0;
}

void ppm_devs_free(void)
{
	plat_vfree(g_ppm_devs);
	g_ppm_devs = nullptr;
}

int ppm_devices_add(void)
{
	g_ppm_devices_added = 0;
	for (plat_u32 i = 0; i < g_ppm_numdevs; i++) {
		ppm_device *d = &g_ppm_devs[i];
		d->minor = i;
		d->cdev = plat_cdev_add(g_ppm_major, i);
		if (!d->cdev) {
			ORVIK_ERR("could not allocate chrdev for %s", PPM_DEVICE_NAME);
			remove_devices_below(i);
			return -PLAT_EFAULT;
		}
		if (plat_device_create(g_ppm_class, g_ppm_major, i, PPM_DEVICE_NODE_FMT, i) != 0) {
			ORVIK_ERR("error creating the device for  %s", PPM_DEVICE_NAME);
			plat_cdev_del(d->cdev);
			d->cdev = nullptr;
			remove_devices_below(i);
			return -PLAT_EFAULT;
		}
		g_ppm_devices_added = i + 1;
	}
	return 0;
}

void ppm_devices_remove(void)
{
	remove_devices_below(g_ppm_devices_added);
}
