/*
 * The devices of the module and the consumers behind them: one character
 * device per possible CPU, opened, mapped and steered by consumer tasks.
 *
 * The file operations themselves (ppm_open, ppm_release, ppm_mmap,
 * ppm_ioctl, ppm_devnode) are declared in platform.h, because the glue
 * calls them.
 */
#ifndef ORVIK_DEVICES_H
#define ORVIK_DEVICES_H

#include "consumer.h"

/* Name of the region, the class and the nodes ("orvik0", "orvik1", ...). */
#define PPM_DEVICE_NAME "orvik"
#define PPM_DEVICE_NODE_FMT "orvik%d"
/* Mode of the device nodes: read access for the owner only. */
constexpr plat_u16 PPM_DEVICE_MODE = 0400;

/* Reference bits of the tracepoint sets are 32 wide: at most this many
 * consumers can live at once, whatever max_consumers says. */
constexpr plat_u32 PPM_MAX_CONSUMER_BITS = 32;

/* One device: its minor (the CPU it serves) and its character device. */
struct ppm_device {
	plat_u32 minor;
	struct plat_cdev *cdev;
};

extern plat_u32 g_ppm_numdevs;
extern plat_u32 g_ppm_major;
extern struct plat_class *g_ppm_class;
extern ppm_device *g_ppm_devs;

/* Load steps (each logs its own failure) and their undo. */
int ppm_region_create(void);
void ppm_region_destroy(void);
int ppm_class_create(void);
void ppm_class_destroy(void);
int ppm_devs_alloc(void);
void ppm_devs_free(void);
int ppm_devices_add(void);
void ppm_devices_remove(void);

/* Bits of the live consumers, bit i for consumer_index i. Changed only
 * under the consumer mutex. */
extern plat_u32 g_consumer_bits_in_use;

/* A device minor that has ring state behind it: a possible CPU. */
bool ppm_minor_is_cpu(plat_u32 minor);

/* The consumer whose identity is id, or null. Under the consumer mutex. */
ppm_consumer *find_consumer(const void *id);
plat_u32 count_consumers();

/* Destroys the consumer if none of its devices is open any more: detaches
 * its tracepoints, takes it off the list if asked (and waits until no probe
 * can still see it), frees its rings and record. Under the consumer mutex. */
void check_remove_consumer(ppm_consumer *consumer, bool remove_from_list);

#endif
