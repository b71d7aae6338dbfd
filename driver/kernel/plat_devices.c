// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * Character devices of the core on a real kernel: the region, the class,
 * and per minor a character device whose file operations forward to the
 * core, and its device node.
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/module.h>
#include <linux/version.h>

#include "platform/platform.h"

/* ---- file operations: straight to the core ---- */

static int orvik_fop_open(struct inode *inode, struct file *filp)
{
	return ppm_open(iminor(inode), &filp->private_data);
}

static int orvik_fop_release(struct inode *inode, struct file *filp)
{
	return ppm_release(iminor(inode), filp->private_data);
}

static int orvik_fop_mmap(struct file *filp, struct vm_area_struct *vma)
{
	return ppm_mmap(iminor(file_inode(filp)), filp->private_data, (struct plat_vma *)vma);
}

static long orvik_fop_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	return ppm_ioctl(filp->private_data, cmd, arg);
}

/* No read, write or poll, and no separate entry for 32-bit callers. The
 * owner keeps the module loaded while a device is open. */
static const struct file_operations orvik_fops = {
	.owner = THIS_MODULE,
	.open = orvik_fop_open,
	.release = orvik_fop_release,
	.mmap = orvik_fop_mmap,
	.unlocked_ioctl = orvik_fop_ioctl,
};

/* ---- region ---- */

int plat_chrdev_region_alloc(plat_u32 count, const char *name, plat_u32 *major)
{
	dev_t dev;
	int err = alloc_chrdev_region(&dev, 0, count, name);

	if (err)
		return err;
	*major = MAJOR(dev);
	return 0;
}

void plat_chrdev_region_free(plat_u32 major, plat_u32 count)
{
	unregister_chrdev_region(MKDEV(major, 0), count);
}

/* ---- class ---- */

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 2, 0)
static char *orvik_devnode(const struct device *dev, umode_t *mode)
#else
static char *orvik_devnode(struct device *dev, umode_t *mode)
#endif
{
	plat_u16 m;

	if (!mode) {
		ppm_devnode(dev, NULL);
		return NULL;
	}
	m = *mode;
	ppm_devnode(dev, &m);
	*mode = m;
	return NULL;
}

struct plat_class *plat_class_create(const char *name)
{
	struct class *cls;

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
	cls = class_create(name);
#else
	cls = class_create(THIS_MODULE, name);
#endif
	if (IS_ERR_OR_NULL(cls))
		return NULL;
	cls->devnode = orvik_devnode;
	return (struct plat_class *)cls;
}

void plat_class_destroy(struct plat_class *cls)
{
	if (cls)
		class_destroy((struct class *)cls);
}

/* ---- character devices and nodes ---- */

struct plat_cdev *plat_cdev_add(plat_u32 major, plat_u32 minor)
{
	struct cdev *c = cdev_alloc();

	if (!c)
		return NULL;
	c->ops = &orvik_fops;
	c->owner = THIS_MODULE;
	if (cdev_add(c, MKDEV(major, minor), 1)) {
		kobject_put(&c->kobj);
		return NULL;
	}
	return (struct plat_cdev *)c;
}

void plat_cdev_del(struct plat_cdev *c)
{
	if (c)
		cdev_del((struct cdev *)c);
}

int plat_device_create(struct plat_class *cls, plat_u32 major, plat_u32 minor,
		       const char *fmt, plat_u32 index)
{
	struct device *d = device_create((struct class *)cls, NULL, MKDEV(major, minor), NULL,
					 fmt, index);

	return IS_ERR(d) ? PTR_ERR(d) : 0;
}

void plat_device_destroy(struct plat_class *cls, plat_u32 major, plat_u32 minor)
{
	device_destroy((struct class *)cls, MKDEV(major, minor));
}
