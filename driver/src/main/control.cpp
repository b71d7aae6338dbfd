/*
 * The control commands of the devices. Five global queries need no
 * consumer and take no lock; every other command acts on the consumer of
 * the file, under the consumer mutex.
 */
#include "devices.h"

#include "../platform/log.h"
#include "module_load.h"
#include "probes.h"
#include "recorder.h"
#include "tracepoint_attach.h"
#include "capture_extras.h"
#include "../platform/plat_atomic.h"
#include "../tables/ioctl_abi.h"

namespace {

/* ---- global queries ---------------------------------------------------------- */

struct proclist_walk {
	// Kernel-side buffer with room for max_entries entries. n counts the threads seen and may
	// exceed that capacity, so it must not be used as an index without the check in add_thread.
	ppm_proclist_info *list;
	plat_u64 n;
};

/* 0 ends the walk. */
int add_thread(void *ctx, plat_s32 pid, plat_u64 utime_ns, plat_u64 stime_ns)
{
	auto *w = static_cast<proclist_walk *>(ctx);
	if (w->n < w->list->max_entries) {
		ppm_proc_info &e = w->list->entries[w->n];
		e.pid = pid;
		e.utime = ppm_nsec_to_clock_t(utime_ns);
		e.stime = ppm_nsec_to_clock_t(stime_ns);
	}
	/* Threads beyond the capacity are counted, so the caller learns how
	 * many entries it needs; past the most any caller may ask for, the
	 * count says enough (more than the maximum) and the walk stops. */
	w->n++;
	return w->n <= PPM_PROCLIST_MAX_ENTRIES;
}

// Reads the caller's header for the capacity, gathers the threads in a kernel buffer, then copies
// the result out in one go. A failed allocation is reported as -PLAT_EINVAL, like a failed copy.
long get_proclist(plat_uptr arg)
{
	ppm_proclist_info header;

	if (plat_copy_from_user(&header, arg, sizeof(header)) != 0)
		return -PLAT_EINVAL;
	// The count comes from user space and determines the allocation size, so it is bounded before
	// ppm_proclist_bytes sees it.
	if (header.max_entries > PPM_PROCLIST_MAX_ENTRIES) {
		ORVIK_VERBOSE_INFO("PPM_IOCTL_GET_PROCLIST: invalid max_entries %llu",
				   header.max_entries);
		return -PLAT_EINVAL;
	}
	ORVIK_VERBOSE_INFO("PPM_IOCTL_GET_PROCLIST, size=%d", (int)header.max_entries);

	/* Bounds: at most PPM_PROCLIST_MAX_ENTRIES entries, 24 bytes each (about
	 * 24 MB, the caller's choice up to that), and one walk of the threads
	 * under RCU, which stops one thread past that maximum. */
	auto *list = static_cast<ppm_proclist_info *>(
		plat_vmalloc(ppm_proclist_bytes(header.max_entries)));
	if (!list)
		return -PLAT_EINVAL;
	// add_thread takes its limit from this field, so it has to be set before the walk starts.
	list->max_entries = header.max_entries;

	proclist_walk w = {list, 0};
	plat_for_each_thread(add_thread, &w);
	list->n_entries = w.n;

	long ret;
	// Success needs one spare entry. With max_entries 4, three threads return 0 with three entries
	// copied, while four return -PLAT_ENOSPC although all four were stored.
	if (w.n < list->max_entries) {
		ret = plat_copy_to_user(arg, list, ppm_proclist_bytes(w.n)) ? -PLAT_EINVAL : 0;
	} else {
		ORVIK_VERBOSE_INFO("PPM_IOCTL_GET_PROCLIST: not enough space (%d avail, %d required)",
				   (int)list->max_entries, (int)w.n);
		// Just the header goes back, with n_entries holding the number of threads counted. If even
		// that copy fails, -PLAT_EINVAL replaces -PLAT_ENOSPC.
		ret = plat_copy_to_user(arg, list, sizeof(ppm_proclist_info)) ? -PLAT_EINVAL
									     : -PLAT_ENOSPC;
	}
	plat_vfree(list);
	return ret;
}

long query_tracepoint_hits(plat_uptr arg)
{
	const plat_u32 ncpus = plat_nr_cpu_ids();
	for (plat_u32 cpu = 0; cpu < ncpus; cpu++) {
		if (!plat_cpu_possible(cpu))
			continue;
		// Slots are indexed by CPU number, not packed. If CPUs 0 and 2 are possible and 1 is not,
		// the writes go to arg and arg + 16, and the caller's slot at arg + 8 keeps its old value.
		// A fault midway leaves the earlier slots written.
		if (plat_put_user_u64(arg + 8ULL * cpu, tracepoint_hits_of_cpu(cpu)) != 0)
			return -PLAT_EINVAL;
	}
	return 0;
}

/* 1 when cmd is a global query (its result in *ret), 0 otherwise. */
bool global_command(plat_u32 cmd, plat_u64 arg, long *ret)
{
	const plat_uptr uarg = static_cast<plat_uptr>(arg);

	switch (cmd) {
	case PPM_IOCTL_GET_PROCLIST:
		*ret = get_proclist(uarg);
		return true;
	case PPM_IOCTL_QUERY_TRACEPOINT_HITS:
		*ret = query_tracepoint_hits(uarg);
		return true;
	case PPM_IOCTL_QUERY_DRIVER_VERSION: {
		// The array has the full fixed length, and the language zero-fills what follows the
		// string, so copying sizeof(version) bytes sends no stray memory.
		static const char version[PPM_DRIVER_VERSION_LEN] = PPM_DRIVER_VERSION;
		*ret = plat_copy_to_user(uarg, version, sizeof(version)) ? -PLAT_EINVAL : 0;
		return true;
	}
	case PPM_IOCTL_QUERY_API_VERSION:
		*ret = plat_put_user_u64(uarg, PPM_API_VERSION) ? -PLAT_EINVAL : 0;
		return true;
	case PPM_IOCTL_QUERY_SCHEMA_VERSION:
		*ret = plat_put_user_u64(uarg, PPM_SCHEMA_VERSION) ? -PLAT_EINVAL : 0;
		return true;
	// *ret stays unset here, so the caller may read it only after a true result.
	default:
		return false;
	}
}

/* ---- consumer commands ----------------------------------------------------------- */

long disable_dropping_mode(ppm_consumer *c)
{
	ORVIK_VERBOSE_INFO("PPM_IOCTL_DISABLE_DROPPING_MODE, consumer %p", c->consumer_id);
	plat_write_once_u32(&c->sampling_ratio, 1);
	plat_write_once_u32(&c->sampling_interval, (plat_u32)NS_PER_SEC);
	consumer_set_dropping_mode(c, 0);
	/* Leaving the dropping window with the mode: a later switch-on starts
	 * clean, with no drop exit marker for a window it never opened. */
	plat_write_once_u32(&c->is_dropping, 0);
	consumer_set_marker_pending(c, &c->drop_enter_pending, 0);
	consumer_set_marker_pending(c, &c->drop_exit_pending, 0);
	return 0;
}

long enable_dropping_mode(ppm_consumer *c, plat_u32 ratio)
{
	ORVIK_VERBOSE_INFO("PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p", c->consumer_id);
	/* Checked before anything changes: a refused ratio leaves the
	 * consumer's sampling exactly as it was. */
	if (!ppm_sampling_ratio_valid(ratio)) {
		ORVIK_ERR_RATELIMITED("invalid sampling ratio %u", ratio);
		return -PLAT_EINVAL;
	}
	plat_write_once_u32(&c->sampling_ratio, ratio);
	plat_write_once_u32(&c->sampling_interval, (plat_u32)NS_PER_SEC / ratio);
	consumer_set_dropping_mode(c, 1);
	ORVIK_VERBOSE_INFO("new sampling ratio: %d", (int)ratio);
	return 0;
}

long set_snaplen(ppm_consumer *c, plat_u32 len)
{
	ORVIK_VERBOSE_INFO("PPM_IOCTL_SET_SNAPLEN, consumer %p", c->consumer_id);
	if (len > PPM_MAX_SNAPLEN) {
		ORVIK_ERR_RATELIMITED("invalid snaplen %u", len);
		return -PLAT_EINVAL;
	}
	plat_write_once_u32(&c->snap.snaplen, len);
	ORVIK_VERBOSE_INFO("new snaplen: %d", (int)len);
	return 0;
}

// The id travels back as the ioctl's return value, not through user memory. Both ids are read only
// after the lookup succeeded, since they are uninitialised until then.
long query_vid(plat_u32 init_pid, bool want_tgid)
{
	plat_s32 vtid, vpid;
	if (plat_query_vids(static_cast<plat_s32>(init_pid), &vtid, &vpid) != 0)
		return -PLAT_EINVAL;
	return want_tgid ? vpid : vtid;
}

long set_fullcapture_port_range(ppm_consumer *c, plat_u32 v)
{
	ORVIK_VERBOSE_INFO("PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, consumer %p", c->consumer_id);
	const plat_u16 start = static_cast<plat_u16>(v & 0xffff);
	const plat_u16 end = static_cast<plat_u16>(v >> 16);
	plat_write_once_u16(&c->snap.fullcapture_port_range_start, start);
	plat_write_once_u16(&c->snap.fullcapture_port_range_end, end);
	ORVIK_INFO_RATELIMITED("new fullcapture_port_range_start: %d", (int)start);
	ORVIK_INFO_RATELIMITED("new fullcapture_port_range_end: %d", (int)end);
	return 0;
}

long set_statsd_port(ppm_consumer *c, plat_u32 v)
{
	const plat_u16 port = static_cast<plat_u16>(v & 0xffff);
	plat_write_once_u16(&c->snap.statsd_port, port);
	ORVIK_INFO_RATELIMITED("new statsd_port: %d", (int)port);
	return 0;
}

long select_syscall(ppm_consumer *c, plat_u32 nr, bool enable)
{
	if (enable)
		ORVIK_VERBOSE_INFO("PPM_IOCTL_ENABLE_SYSCALL (%u), consumer %p", nr, c->consumer_id);
	else
		ORVIK_VERBOSE_INFO("PPM_IOCTL_DISABLE_SYSCALL (%u), consumer %p", nr, c->consumer_id);
	if (nr > PPM_MAX_SYSCALL_NR) {
		ORVIK_ERR_RATELIMITED("invalid syscall %u", nr);
		return -PLAT_EINVAL;
	}
	/* The number is the caller's: no speculation past the bounds check.
	 * The probes read the mask concurrently, word by word. */
	nr = plat_array_index_nospec(nr, SYSCALL_TABLE_SIZE);
	if (enable)
		plat_set_bit(c->syscall_mask, nr);
	else
		plat_clear_bit(c->syscall_mask, nr);
	consumer_list_refresh_selection();
	/* A call with an entry event may need sys_enter registered, or no
	 * longer; a refused registration leaves the selection as it was. */
	const int err = sys_enter_follow_demand();
	if (err) {
		plat_clear_bit(c->syscall_mask, nr);
		consumer_list_refresh_selection();
		return err;
	}
	return 0;
}

long select_tracepoint(ppm_consumer *c, plat_u32 code, bool attach)
{
	if (code > PPM_MAX_TP_CODE) {
		ORVIK_ERR_RATELIMITED("invalid tp %u", code);
		return -PLAT_EINVAL;
	}
	const plat_u32 bit = 1U << code;
	const plat_u32 requested = attach ? (c->tp_set | bit) : (c->tp_set & ~bit);
	/* A registration the kernel refused is the caller's error. */
	return set_consumer_tracepoints(c, requested);
}

/* The commands that change what a record of the consumer holds
 * (snaplen_settings). */
bool changes_record_settings(plat_u32 cmd)
{
	return cmd == PPM_IOCTL_SET_SNAPLEN || cmd == PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN ||
	       cmd == PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN || cmd == PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE ||
	       cmd == PPM_IOCTL_SET_STATSD_PORT;
}

long consumer_command(ppm_consumer *c, plat_u32 cmd, plat_u64 arg)
{
	const plat_u32 v = static_cast<plat_u32>(arg);

	switch (cmd) {
	case PPM_IOCTL_DISABLE_DROPPING_MODE:
		return disable_dropping_mode(c);
	case PPM_IOCTL_ENABLE_DROPPING_MODE:
		return enable_dropping_mode(c, v);
	case PPM_IOCTL_SET_SNAPLEN:
		return set_snaplen(c, v);
	case PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN:
		plat_write_once_bool(&c->snap.dynamic_snaplen, false);
		return 0;
	case PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN:
		plat_write_once_bool(&c->snap.dynamic_snaplen, true);
		return 0;
	case PPM_IOCTL_QUERY_VTID:
		return query_vid(v, false);
	case PPM_IOCTL_QUERY_VPID:
		return query_vid(v, true);
	case PPM_IOCTL_QUERY_CURRENT_TID:
		return plat_task_pid(plat_current());
	case PPM_IOCTL_QUERY_CURRENT_PID:
		return plat_task_tgid(plat_current());
	case PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE:
		return set_fullcapture_port_range(c, v);
	case PPM_IOCTL_SET_STATSD_PORT:
		return set_statsd_port(c, v);
	case PPM_IOCTL_ENABLE_SYSCALL:
		return select_syscall(c, v, true);
	case PPM_IOCTL_DISABLE_SYSCALL:
		return select_syscall(c, v, false);
	case PPM_IOCTL_ATTACH_TRACEPOINT:
		return select_tracepoint(c, v, true);
	case PPM_IOCTL_DETACH_TRACEPOINT:
		return select_tracepoint(c, v, false);
	case PPM_IOCTL_DROP_FAILED_CALLS:
		plat_write_once_bool(&c->drop_failed, true);
		return 0;
	case PPM_IOCTL_KEEP_FAILED_CALLS:
		plat_write_once_bool(&c->drop_failed, false);
		return 0;
	case PPM_IOCTL_SET_CAPTURE_EXTRAS:
		return set_capture_extras(c, arg);
	case PPM_IOCTL_QUERY_CAPTURE_EXTRAS:
		return plat_read_once_u32(&c->capture_extras);
	default:
		return -PLAT_ENOTTY;
	}
}

} // namespace

long ppm_ioctl(void *private_data, plat_u32 cmd, plat_u64 arg)
{
	long ret;

	if (global_command(cmd, arg, &ret))
		return ret;

	plat_consumer_lock();
	ppm_consumer *c = find_consumer(private_data);
	if (!c) {
		ORVIK_ERR_RATELIMITED("ioctl: unknown consumer %p", private_data);
		ret = -PLAT_EBUSY;
	} else {
		/* The probes copy records between consumers without comparing
		 * their settings while all are alike: not while one changes. */
		const bool record_setting = changes_record_settings(cmd);
		if (record_setting)
			consumer_record_settings_changing();
		ret = consumer_command(c, cmd, arg);
		if (record_setting)
			consumer_list_refresh_settings();
	}
	plat_consumer_unlock();
	return ret;
}
