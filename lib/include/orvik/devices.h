/*
 * The module's devices as a consumer process sees them: one device per
 * possible CPU, each opened read-write, its ring-info page mapped writable
 * (the consumer stores tail there) and its data area mapped read-only twice
 * in a row, so a record that wraps reads as one block. The control commands
 * are typed wrappers over the ioctl codes of the module.
 *
 * The module keys a consumer by the task that opens the devices: all opens
 * must come from one thread, and an open resets the consumer's settings, so
 * every control command is issued after the last open.
 *
 * The calls that touch the system go through a table of operations; the
 * default one is the real system, tests may bring their own.
 */
#ifndef ORVIK_LIB_DEVICES_H
#define ORVIK_LIB_DEVICES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tables/event_abi.h"
#include "tables/ioctl_abi.h"

namespace orvik {

/* Every function returns 0 (ioctl: a non-negative result) or -errno. */
struct device_ops {
	int (*open_cpu)(void *ctx, uint32_t cpu, intptr_t *handle);
	int (*close)(void *ctx, intptr_t handle);
	int (*map)(void *ctx, intptr_t handle, size_t len, bool writable, void **addr);
	void (*unmap)(void *ctx, void *addr, size_t len);
	long (*ioctl)(void *ctx, intptr_t handle, uint32_t cmd, unsigned long arg);
	/* Whole contents of a small text file (sysfs). */
	int (*read_file)(void *ctx, const char *path, std::string *out);
	void *ctx;
	/* The kernel's page size in bytes; 0: this machine's (sysconf). */
	size_t page_size = 0;
};

/* open(2) of /dev/orvik<cpu>, mmap(2), ioctl(2) and sysfs. */
extern const device_ops g_system_device_ops;

constexpr const char *CPU_POSSIBLE_PATH = "/sys/devices/system/cpu/possible";
constexpr const char *MODULE_DIR_PATH = "/sys/module/orvik";
constexpr const char *RING_BYTES_PATH = "/sys/module/orvik/parameters/g_buffer_bytes_dim";

struct ring_map {
	uint32_t cpu;
	intptr_t handle;
	ppm_ring_info *info;  /* the shared page: head from the module, tail from us */
	const uint8_t *data;  /* 2 * ring_bytes bytes */
};

struct device_set {
	const device_ops *ops = nullptr;
	uint64_t ring_bytes = 0;             /* S, the data size of every ring */
	uint64_t page_bytes = 0;             /* the kernel's page: each ring-info mapping */
	std::vector<uint32_t> possible;      /* possible CPUs, ascending */
	std::vector<ring_map> rings;         /* the opened ones, ascending */
	std::vector<uint32_t> offline;       /* possible CPUs whose open gave -ENODEV */

	device_set() = default;
	device_set(const device_set &) = delete;
	device_set &operator=(const device_set &) = delete;
	~device_set();
};

/* Why opening failed, for the user. */
enum open_failure : uint32_t {
	OPEN_OK = 0,
	OPEN_NO_MODULE,   /* the module is not loaded */
	OPEN_NOT_ROOT,    /* permission denied */
	OPEN_BUSY,        /* a device is busy (consumer limit, or opened twice) */
	OPEN_NO_DEVICE,   /* a device node is missing although the module is loaded */
	OPEN_NO_CPU,      /* no ring at all: every device refused with -ENODEV */
	OPEN_BAD_SYSTEM,  /* sysfs unreadable or nonsensical */
	OPEN_MAP_FAILED,  /* a mapping was refused */
	OPEN_OTHER,
};

struct open_result {
	open_failure failure = OPEN_OK;
	int err = 0;          /* the errno behind it */
	std::string message;  /* one line for the user */
};

/* Opens and maps the devices of every possible CPU. CPUs whose device says
 * -ENODEV (offline when the consumer was created) are left out and listed
 * in ds->offline. On failure nothing stays open. */
open_result open_devices(device_set *ds, const device_ops *ops = &g_system_device_ops);

/* Unmaps and closes everything; the module destroys the consumer with the
 * last close. Safe to call twice. */
void close_devices(device_set *ds);

/* "0-3", "0,2-5" -> CPU numbers. False on anything else. */
bool parse_cpu_list(const std::string &text, std::vector<uint32_t> *out);

/* The ring counters as they are now (plain reads of the shared page). */
ppm_ring_info read_counters(const ring_map &ring);
/* Events the module dropped because their filler failed (a fault of the
 * module, not a full ring: not in drop_buf), from the spare room of the
 * same page. */
uint64_t read_filler_drops(const ring_map &ring);

/* ---- control commands ---------------------------------------------------
 * All act on the consumer of the set and may be called from any thread
 * holding it, after the last open (an open resets the settings). Each
 * returns 0 (or the command's result) or -errno: -EINVAL for a value the
 * module refuses, -ENOTTY for a command the loaded module does not know,
 * -EBUSY when the set's consumer no longer exists, -ENODEV when the set is
 * not open. */

/* Sampling: keep 1/ratio of each second's events (ratio 1, 2, 4, ... 128;
 * -EINVAL otherwise, the sampling left as it was), with drop markers at the
 * window edges; disable goes back to every event. */
int disable_dropping_mode(device_set &ds);
int enable_dropping_mode(device_set &ds, uint32_t ratio);
/* Bytes captured of each data buffer (0 to 65000; -EINVAL above). */
int set_snaplen(device_set &ds, uint32_t bytes);
/* Longer snapshots of the buffers of known protocols (HTTP, databases, DNS,
 * statsd, the full-capture ports). */
int enable_dynamic_snaplen(device_set &ds);
int disable_dynamic_snaplen(device_set &ds);
/* The thread id or process id of a thread (by its kernel id) in its own
 * pid namespace; -EINVAL for a thread that does not exist. */
long query_vtid(device_set &ds, int32_t tid);
long query_vpid(device_set &ds, int32_t tid);
/* The kernel's ids of the calling thread and process. */
long query_current_tid(device_set &ds);
long query_current_pid(device_set &ds);
/* Traffic whose local or remote port is in [start, end] is captured up to
 * 16000 bytes (0-0: none); traffic to the statsd port up to 2000 bytes. Both
 * need the dynamic snapshot length. */
int set_fullcapture_port_range(device_set &ds, uint16_t start, uint16_t end);
int set_statsd_port(device_set &ds, uint16_t port);
/* Records the system call of this native number, or stops; -EINVAL for a
 * number above the routing table. A call's events need the tracepoints that
 * report it too (apply_selection does both). */
int enable_syscall(device_set &ds, uint32_t nr);
int disable_syscall(device_set &ds, uint32_t nr);
/* Attaches or detaches a tracepoint by its code (tables/tracepoint_table.h);
 * -EINVAL for a code the module has not, or the kernel's error when it
 * refuses the probe. */
int attach_tracepoint(device_set &ds, uint32_t code);
int detach_tracepoint(device_set &ds, uint32_t code);
/* Failed system calls left out in the module (at no cost), or kept (the
 * default). */
int drop_failed_calls(device_set &ds);
int keep_failed_calls(device_set &ds);
/* The opt-in settings (PPM_EXTRA_ bits): complete generic exits and the
 * entry events of every call. -EINVAL for a bit the module does not know. */
int set_capture_extras(device_set &ds, uint32_t extras);
/* The settings in force, or -errno. */
long query_capture_extras(device_set &ds);

/* Global queries: the module's versions ("10.2.0+driver"; the control
 * interface's and the event schema's as ppm_version_code numbers). */
int query_driver_version(device_set &ds, std::string *out);
int query_api_version(device_set &ds, uint64_t *out);
int query_schema_version(device_set &ds, uint64_t *out);
/* One count per CPU number up to the highest possible CPU. */
int query_tracepoint_hits(device_set &ds, std::vector<uint64_t> *out);
/* Every thread with its CPU times; the buffer grows until the list fits. */
int get_proclist(device_set &ds, std::vector<ppm_proc_info> *out);

} // namespace orvik

#endif
