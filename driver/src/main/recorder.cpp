/*
 * record_event_consumer: one event into one consumer's ring of this CPU.
 *
 * Runs in tracepoint context with preemption disabled: no allocation, no
 * lock, no sleep. The ring has one writer (guarded against nesting by
 * ring->busy) and one reader (the consumer); a record becomes visible only
 * when head moves past it, after a store barrier.
 */
#include "recorder.h"
#include "../platform/log.h"
#include "../platform/plat_atomic.h"
#include "../tables/event_catalogue.h"
#include "../ppm_fillers/filler_table.h"

namespace {

/* Which per-category counter a full ring during parameter writing feeds. */
plat_u64 *category_drop_counter(ppm_ring_info *info, plat_u32 event_type)
{
	switch (event_type) {
	case 2: case 58: case 306: case 326:
		return &info->drop_buf_open_e;
	case 3: case 59: case 307: case 327: case 337:
		return &info->drop_buf_open_x;
	case 5:
		return &info->drop_buf_close_exit;
	case 22:
		return &info->drop_buf_connect_e;
	case 23:
		return &info->drop_buf_connect_x;
	case 125: case 175: case 177: case 179: case 181: case 257: case 277: case 279:
	case 301: case 303: case 305: case 309: case 311: case 313: case 315: case 317:
	case 319: case 379: case 381: case 383: case 385: case 387: case 391:
		return &info->drop_buf_dir_file_x;
	case 169: case 193: case 195: case 241: case 275: case 285: case 295: case 299:
	case 353: case 369: case 453:
		return &info->drop_buf_other_x;
	case 186:
		return &info->drop_buf_proc_exit;
	case 223: case 225: case 227: case 335:
		return &info->drop_buf_clone_fork_x;
	case 293: case 331:
		return &info->drop_buf_execve_x;
	default:
		return nullptr;
	}
}

void count_filler_status(ppm_ring_info *info, plat_u32 event_type, int status)
{
	switch (status) {
	case STATUS_SKIP:
		return;
	case STATUS_BAD_USER_MEMORY:
		info->drop_pf++;
		return;
	case STATUS_NO_ROOM: {
		plat_u64 *category = category_drop_counter(info, event_type);
		if (category)
			(*category)++;
		info->drop_buf++;
		return;
	}
	default:
		/* STATUS_BROKEN and anything unknown. */
		info->drop_buf++;
		return;
	}
}

/* The sender of a signal, as far as a consumer may learn it. */
plat_s32 signal_sender(plat_s32 signo, const plat_siginfo *info)
{
	if (!info)
		return 0;
	if (signo == 9 || signo == 17 || (signo >= 32 && signo <= 64))
		return info->sender_pid;
	if (signo == 1 || signo == 2 || signo == 3 || signo == 15 || signo == 20)
		return info->code <= 0 ? info->sender_pid : 0;
	return 0;
}

bool is_multi_message_exit(plat_u32 event_type)
{
	return event_type == PPME_SENDMMSG_X || event_type == PPME_RECVMMSG_X;
}

/* A nested call for an event the recorder makes itself. It stays as quiet
 * as the call that makes it: a marker written from inside the scheduler
 * must not log either. */
int write_internal_event(ppm_consumer *c, plat_u32 event_type, plat_u64 ts,
			 plat_u64 slot1, plat_u32 category, plat_u32 outer_flags)
{
	probe_data pd = {};

	pd.category = category;
	pd.slot1 = slot1;
	return record_event_consumer(c, event_type, UF_KEEP | (outer_flags & UF_QUIET), ts, &pd,
				     TP_INTERNAL);
}

int write_marker(ppm_consumer *c, plat_u32 event_type, plat_u64 ts, plat_u32 outer_flags)
{
	return write_internal_event(c, event_type, ts, 0, PC_NONE, outer_flags);
}

void log_delayed_insert(ppm_consumer *c, plat_u32 event_type, plat_u32 flags)
{
	if ((flags & UF_QUIET) || !g_verbose)
		return;
	if (event_type == PPME_DROP_E)
		ORVIK_ERR("consumer:%p drop enter event delayed insert", c->consumer_id);
	else
		ORVIK_ERR("consumer:%p drop exit event delayed insert", c->consumer_id);
}

/* Writes a marker; a marker that could not be written stays pending. */
void write_marker_or_keep_pending(ppm_consumer *c, plat_u32 event_type, plat_u64 ts,
				  plat_u32 flags, plat_u32 *pending)
{
	if (write_marker(c, event_type, ts, flags)) {
		if (*pending)
			log_delayed_insert(c, event_type, flags);
		*pending = 0;
	} else {
		*pending = 1;
	}
}

/* Markers not written earlier, at most one per call, the enter marker first. */
void write_pending_marker(ppm_consumer *c, plat_u64 ts, plat_u32 flags)
{
	if (c->drop_enter_pending) {
		if (write_marker(c, PPME_DROP_E, ts, flags)) {
			log_delayed_insert(c, PPME_DROP_E, flags);
			c->drop_enter_pending = 0;
		}
	} else if (c->drop_exit_pending) {
		if (write_marker(c, PPME_DROP_X, ts, flags)) {
			log_delayed_insert(c, PPME_DROP_X, flags);
			c->drop_exit_pending = 0;
		}
	}
}

/* Sampling; returns false when the event is dropped. */
bool sampling_keeps(ppm_consumer *c, plat_u32 event_type, plat_u32 flags, plat_u64 ts,
		    const plat_syscall_regs *regs)
{
	if (regs) {
		if ((event_type == 5 || event_type == 21) && regs->ret < 0)
			return false;
		if (event_type == 151) {
			plat_u64 cmd = regs->args[1];
			if (cmd != 0 && cmd != 2 && cmd != 1030)
				return false;
		}
	}

	if (flags & UF_KEEP)
		return true;
	if (flags & UF_SKIP)
		return false;

	plat_u64 interval = c->sampling_interval;
	plat_u64 p = ts % NS_PER_SEC;

	if (interval <= NS_PER_SEC - 1 && p >= interval) {
		if (c->is_dropping)
			return false;
		c->is_dropping = 1;
		write_marker_or_keep_pending(c, PPME_DROP_E, ts, flags, &c->drop_enter_pending);
		return false;
	}

	if (c->is_dropping) {
		c->is_dropping = 0;
		write_marker_or_keep_pending(c, PPME_DROP_X, ts, flags, &c->drop_exit_pending);
	}
	return true;
}

void log_statistics(ppm_consumer *c, ppm_ring *ring, plat_u32 cpu, plat_u32 free)
{
	const ppm_ring_info *i = ring->info;
	plat_u64 size = c->buffer_bytes_dim;
	unsigned long use = (unsigned long)((size - 1 - free) * 100 / size);

	ORVIK_INFO("consumer:%p CPU:%d, use:%lu%%, ev:%llu, dr_buf:%llu, dr_buf_clone_fork_x:%llu, "
		   "dr_buf_execve_x:%llu, dr_buf_connect_e:%llu, dr_buf_connect_x:%llu, "
		   "dr_buf_open_e:%llu, dr_buf_open_x:%llu, dr_buf_dir_file_x:%llu, "
		   "dr_buf_other_x:%llu, dr_buf_close_exit:%llu, dr_buf_proc_exit:%llu, "
		   "dr_pf:%llu, pr:%llu, cs:%llu",
		   c->consumer_id, (int)cpu, use, i->evt_count, i->drop_buf,
		   i->drop_buf_clone_fork_x, i->drop_buf_execve_x, i->drop_buf_connect_e,
		   i->drop_buf_connect_x, i->drop_buf_open_e, i->drop_buf_open_x,
		   i->drop_buf_dir_file_x, i->drop_buf_other_x, i->drop_buf_close_exit,
		   i->drop_buf_proc_exit, i->drop_pf, i->busy_count, i->switch_count);
}

/* Makes the record at head visible to the consumer. */
void publish_record(ppm_ring *ring, plat_u32 size, plat_u32 record_length)
{
	plat_u32 head = ring->head;
	plat_u32 next = head + record_length;

	if (next > size)
		__builtin_memcpy(ring->data, ring->data + size, next - size);
	if (next >= size)
		next -= size;

	plat_smp_wmb();
	ring->head = next;
	plat_write_once_u32(&ring->info->head, next);
	ring->committed_count++;
}

filler_fn filler_for(plat_u32 category, plat_u32 event_type)
{
	if (category == PC_EXEC)
		return g_tracepoint_fillers->exec;
	if (category == PC_FORK)
		return g_tracepoint_fillers->fork;
	return g_filler_table[event_type].filler;
}

} // namespace

int record_event_consumer(ppm_consumer *c, plat_u32 event_type, plat_u32 flags,
			  plat_u64 ts, probe_data *pd, plat_u32 tp_code)
{
	filler_context ctx = {};
	const plat_syscall_regs *regs = nullptr;
	const bool internal_event = event_type == PPME_DROP_E || event_type == PPME_DROP_X ||
				    event_type == PPME_CPU_HOTPLUG_E;

	/* Selection. */
	if (tp_code != TP_INTERNAL && !(c->tp_set & (1U << tp_code)))
		return 0;

	if (pd->category == PC_SYSCALL) {
		plat_u32 nr = (plat_u32)pd->slot2;

		regs = reinterpret_cast<const plat_syscall_regs *>(pd->slot1);
		if (nr >= SYSCALL_TABLE_SIZE || !plat_test_bit(c->syscall_mask, nr))
			return 0;
		if (tp_code == TP_SYS_EXIT && c->drop_failed && regs->ret < 0)
			return 0;
		ctx.user_regs = regs;
		ctx.syscall_nr = (plat_s32)nr;
		for (int i = 0; i < 6; i++)
			ctx.args[i] = regs->args[i];
		if (is_multi_message_exit(event_type))
			ctx.message_index = pd->slot3;
	}

	/* The events the recorder makes itself take no part in sampling. */
	if (!internal_event) {
		write_pending_marker(c, ts, flags);
		if (c->dropping_mode && !sampling_keeps(c, event_type, flags, ts, regs))
			return 0;
	}

	const plat_u32 cpu = plat_current_cpu();
	ppm_ring *ring = &c->ring_buffers[cpu];
	ppm_ring_info *info = ring->info;

	if (!info) {
		/* The CPU came online after the consumer was created. */
		c->hotplug_cpu = (plat_s16)cpu;
		return 0;
	}

	/* Report a CPU that was found without a ring once, on CPU 0, ahead of
	 * this event; the event itself is recorded as usual. */
	if (cpu == 0 && c->hotplug_cpu != -1 && event_type != PPME_CPU_HOTPLUG_E) {
		if (write_internal_event(c, PPME_CPU_HOTPLUG_E, ts, (plat_u64)c->hotplug_cpu,
					 PC_CONTEXT, flags))
			c->hotplug_cpu = -1;
	}
	if (pd->category == PC_CONTEXT && pd->slot1 && event_type != PPME_CPU_HOTPLUG_E)
		info->switch_count++;

	if (plat_atomic_inc_return(&ring->busy) != 1) {
		info->busy_count++;
		plat_atomic_dec(&ring->busy);
		return 0;
	}

	info->evt_count++;

	int result = 0;
	const plat_u32 size = (plat_u32)c->buffer_bytes_dim;
	const plat_u32 head = ring->head;
	const plat_u32 free = ring_free_space(head, plat_read_once_u32(&info->tail), size);
	const plat_u32 nparams = g_event_info[event_type].nparams;

	if (free < PPM_HEADER_LEN + 2 * nparams) {
		info->drop_buf++;
	} else {
		plat_u8 *start = ring->data + head;
		ppm_event_header *hdr = reinterpret_cast<ppm_event_header *>(start);

		hdr->timestamp_ns = ts;
		hdr->thread_id = (plat_u64)(plat_s64)plat_current_pid();
		hdr->event_type = (plat_u16)event_type;
		hdr->param_count = nparams;

		ctx.consumer = c;
		ctx.record_body = start + PPM_HEADER_LEN;
		ctx.body_room = ring_room_at_head(free, head, size) - PPM_HEADER_LEN;
		ctx.params_expected = nparams;
		ctx.data_offset = 2 * nparams;
		ctx.data_room = ctx.body_room - 2 * nparams;
		ctx.event_type = event_type;
		ctx.ring_event_count = ring->committed_count;
		ctx.string_storage = ring->string_storage;
		ctx.dpid = plat_current_pid();
		ctx.route_flags = flags;
		if (pd->category != PC_SYSCALL) {
			ctx.syscall_nr = -1;
			ctx.user_regs = nullptr;
		}
		switch (pd->category) {
		case PC_CONTEXT:
			ctx.sched_prev = pd->slot1;
			ctx.sched_next = pd->slot2;
			break;
		case PC_SIGNAL:
			ctx.signo = (plat_s32)pd->slot1;
			ctx.spid = signal_sender(ctx.signo,
						 reinterpret_cast<const plat_siginfo *>(pd->slot2));
			break;
		case PC_EXEC:
			ctx.exec_binprm = reinterpret_cast<plat_binprm *>(pd->slot1);
			break;
		case PC_FORK:
			ctx.fork_child = reinterpret_cast<plat_task *>(pd->slot1);
			hdr->thread_id = (plat_u64)(plat_s64)plat_task_pid(ctx.fork_child);
			break;
		default:
			break;
		}

		int status = STATUS_OK;
		filler_fn filler = filler_for(pd->category, event_type);
		if (filler)
			status = filler(&ctx);
		else if (!(flags & UF_QUIET))
			ORVIK_ERR("corrupted filler for event type %d: NULL callback", (int)event_type);

		/* The probe's loop over the messages of one call may only get shorter. */
		if (pd->category == PC_SYSCALL && is_multi_message_exit(event_type) &&
		    ctx.message_count < pd->slot4)
			pd->slot4 = ctx.message_count;

		if (status != STATUS_OK) {
			count_filler_status(info, event_type, status);
		} else if (ctx.params_written != ctx.params_expected) {
			/* Never log from inside the scheduler (UF_QUIET). */
			if (!(flags & UF_QUIET))
				ORVIK_ERR("corrupted filler for event type %d (added %u args, should have added %u)",
				  (int)event_type, ctx.params_written, ctx.params_expected);
			info->drop_buf++;
		} else {
			hdr->record_length = PPM_HEADER_LEN + ctx.data_offset;
			publish_record(ring, size, hdr->record_length);
			result = 1;
		}
	}

	if (ts - ring->last_stats_time - 1 > NS_PER_SEC && !(flags & UF_QUIET)) {
		if (g_verbose)
			log_statistics(c, ring, cpu, free);
		ring->last_stats_time = ts;
	}

	plat_atomic_dec(&ring->busy);
	return result;
}
