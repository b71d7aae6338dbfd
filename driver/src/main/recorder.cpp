/*
 * The recorder's out-of-line parts, and record_event_consumer: one event
 * into one consumer's ring of this CPU, for the recorder's own events and
 * the tests.
 *
 * Runs in tracepoint context with preemption disabled: no allocation, no
 * lock, no sleep. A record goes through four steps, like any producer of a
 * single-producer ring (inline in recorder_steps.h):
 *
 *   select   the consumer's tracepoints, system calls, failed-call filter
 *            and sampling decide whether the event is wanted at all;
 *   reserve  the ring's nesting guard, the space check and the header;
 *   fill     the body written straight into the record (direct_bodies.h),
 *            or the context for the filler and the filler itself (here);
 *   commit   the record is published by one store-release of head, or
 *            discarded (and counted) by leaving head where it was.
 *
 * The ring has one writer, the recorder on the ring's own CPU, kept alone
 * by the nesting guard, and one reader, the consumer (liborvik's
 * lib/rings/ring_reader.cpp). Every ordering point names its partner on the
 * reader's side.
 */
#include "recorder.h"
#include "module_load.h"

plat_u32 g_broken_filler_event = ~0u;
#include "../ppm_fillers/opt_in_fillers.h"
#include "../tables/syscall_table.h"

/* Every event code and system-call number has its bit for the reports. */
static_assert(PPM_EVENT_COUNT <= REPORT_CODES && SYSCALL_TABLE_SIZE <= REPORT_CODES, "");

/* Out of line: the markers, sampling, drops and statistics are rare, and
 * inlined they would make every recorder call pay for their frame. (Not
 * marked cold: the kernel patches every function entry and needs it
 * aligned, which cold code is not.) */
#define RECORDER_RARE __attribute__((__noinline__))

namespace record_step {
namespace {

/* ---- drop accounting ------------------------------------------------------ */

/* The ring-info counter of each drop counter of the catalogue. */
plat_u64 ppm_ring_info::*const k_drop_counters[DROP_COUNTERS] = {
	nullptr,
	&ppm_ring_info::drop_buf_clone_fork_x,
	&ppm_ring_info::drop_buf_execve_x,
	&ppm_ring_info::drop_buf_connect_e,
	&ppm_ring_info::drop_buf_connect_x,
	&ppm_ring_info::drop_buf_open_e,
	&ppm_ring_info::drop_buf_open_x,
	&ppm_ring_info::drop_buf_dir_file_x,
	&ppm_ring_info::drop_buf_other_x,
	&ppm_ring_info::drop_buf_close_exit,
	&ppm_ring_info::drop_buf_proc_exit,
};

/* Which per-category counter a full ring during parameter writing feeds:
 * the event's drop counter in the catalogue. */
plat_u64 *category_drop_counter(ppm_ring_info *info, plat_u32 event_type)
{
	if (event_type >= PPM_EVENT_COUNT)
		return nullptr;
	const plat_u8 which = g_event_info[event_type].drop_counter;
	if (which == DROP_NONE || which >= DROP_COUNTERS)
		return nullptr;
	return &(info->*k_drop_counters[which]);
}


/* ---- selection ------------------------------------------------------------- */

/* The fcntl commands sampling lets through (Linux's numbers). */
constexpr plat_u64 LINUX_F_DUPFD = 0;
constexpr plat_u64 LINUX_F_SETFD = 2;
constexpr plat_u64 LINUX_F_DUPFD_CLOEXEC = 1030;

bool is_multi_message_exit(plat_u32 event_type)
{
	return event_type == PPME_SENDMMSG_X || event_type == PPME_RECVMMSG_X;
}

/* A nested call for an event the recorder makes itself. It stays as quiet
 * as the call that makes it: a marker written from inside the scheduler
 * must not log either. */
RECORDER_RARE int write_internal_event(ppm_consumer *c, plat_u32 event_type, plat_u64 ts,
			 plat_u64 first_task, plat_u32 category, plat_u32 outer_flags)
{
	probe_data pd SET_BY_INITIALISER = probe_data_of(category);

	pd.first_task = first_task;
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
		if (plat_read_once_u32(pending))
			log_delayed_insert(c, event_type, flags);
		consumer_set_marker_pending(c, pending, 0);
	} else {
		consumer_set_marker_pending(c, pending, 1);
	}
}

} // namespace

/* Every drop is counted by its cause: a full ring (drop_buf and the
 * event's category), unreadable user memory (drop_pf), or the filler's own
 * failure (drop_filler, in the spare room of the ring-info page), which a
 * consumer must not take for a ring too small. */
RECORDER_RARE void count_filler_status(ppm_ring_info *info, plat_u32 event_type, int status)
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
		ring_info_spare(info)->drop_filler++;
		return;
	}
}

/* Markers not written earlier, at most one per call, the enter marker first. */
RECORDER_RARE void write_pending_marker(ppm_consumer *c, plat_u64 ts, plat_u32 flags)
{
	if (plat_read_once_u32(&c->drop_enter_pending)) {
		if (write_marker(c, PPME_DROP_E, ts, flags)) {
			log_delayed_insert(c, PPME_DROP_E, flags);
			consumer_set_marker_pending(c, &c->drop_enter_pending, 0);
		}
	} else if (plat_read_once_u32(&c->drop_exit_pending)) {
		if (write_marker(c, PPME_DROP_X, ts, flags)) {
			log_delayed_insert(c, PPME_DROP_X, flags);
			consumer_set_marker_pending(c, &c->drop_exit_pending, 0);
		}
	}
}

/* Sampling; returns false when the event is dropped. */
RECORDER_RARE bool sampling_keeps(ppm_consumer *c, plat_u32 event_type, plat_u32 flags,
				  plat_u64 ts, const plat_syscall_regs *regs)
{
	if (regs) {
		if ((event_type == PPME_CLOSE_X || event_type == PPME_BIND_X) && regs->ret < 0)
			return false;
		if (event_type == PPME_FCNTL_X) {
			const plat_u64 cmd = regs->args[1];
			if (cmd != LINUX_F_DUPFD && cmd != LINUX_F_SETFD && cmd != LINUX_F_DUPFD_CLOEXEC)
				return false;
		}
	}

	if (flags & UF_KEEP)
		return true;
	if (flags & UF_SKIP)
		return false;

	plat_u64 interval = plat_read_once_u32(&c->sampling_interval);
	plat_u64 p = ts % NS_PER_SEC;

	/* Every CPU's events pass here: the one that changes is_dropping
	 * (one exchange) writes the window's marker, the others only see the
	 * window. */
	if (interval <= NS_PER_SEC - 1 && p >= interval) {
		if (plat_read_once_u32(&c->is_dropping))
			return false;
		if (plat_xchg_u32(&c->is_dropping, 1) == 0)
			write_marker_or_keep_pending(c, PPME_DROP_E, ts, flags,
						     &c->drop_enter_pending);
		return false;
	}

	if (plat_read_once_u32(&c->is_dropping) && plat_xchg_u32(&c->is_dropping, 0) == 1)
		write_marker_or_keep_pending(c, PPME_DROP_X, ts, flags, &c->drop_exit_pending);
	return true;
}

/* Report a CPU that was found without a ring once, on the consumer's
 * report CPU (CPU 0 unless it had no ring), ahead of this event; the event
 * itself is recorded as usual. Other CPUs set hotplug_cpu at any time, so
 * the report is claimed by one exchange: a CPU found while the report is
 * written is reported next. */
RECORDER_RARE void claim_hotplug_report(ppm_consumer *c, plat_u64 ts, plat_u32 flags)
{
	const plat_s16 found = plat_xchg_s16(&c->hotplug_cpu, -1);
	if (found != -1 &&
	    !write_internal_event(c, PPME_CPU_HOTPLUG_E, ts, (plat_u64)found, PC_CONTEXT, flags)) {
		/* Not written (a full or busy ring): it stays to be reported,
		 * unless another CPU was found meanwhile. */
		plat_cmpxchg_s16(&c->hotplug_cpu, -1, found);
	}
	consumer_follow_rare(c, RARE_CPU_TO_REPORT);
}

namespace {

/* ---- reserve, fill, commit ----------------------------------------------------- */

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

#ifndef ORVIK_SIM_BUILD
static_assert(g_filler_table == g_ppm_events && g_tracepoint_fillers == &g_sched_prog_fillers,
	      "the module calls fillers from its constant tables only");
#endif

filler_fn filler_for(plat_u32 category, plat_u32 event_type)
{
	if (category == PC_EXEC)
		return g_tracepoint_fillers->exec;
	if (category == PC_FORK)
		return g_tracepoint_fillers->fork;
	return g_filler_table[event_type].filler;
}

/* The six arguments a non-syscall event's filler sees. */
constexpr plat_u64 k_no_args[6] = {0, 0, 0, 0, 0, 0};

/* The context the filler writes through, from the reservation and the
 * probe's data: one initialisation that names every field, so that a
 * field added to filler_context and not set here fails the build
 * (-Werror=missing-field-initializers). Fields a category does not use get
 * their neutral value (0, null, -1 for the call number). */
filler_context prepare_context(ppm_consumer *c, ppm_ring *ring, const reservation *r,
			       plat_u32 event_type, plat_u32 flags, const probe_data *pd,
			       plat_s32 pid)
{
	plat_u8 *start = ring->data + r->head;
	const bool is_syscall = pd->category == PC_SYSCALL;
	const plat_u64 *args = is_syscall ? pd->regs->args : k_no_args;
	const plat_u32 body_room = ring_room_at_head(r->free, r->head, r->size) - PPM_HEADER_LEN;
	static_assert(sizeof(filler_context::args) == sizeof(pd->regs->args), "six arguments");

	/* A fork's event is the child's, though the parent runs it. */
	if (pd->category == PC_FORK)
		record_header(ring, r)->thread_id = (plat_u64)(plat_s64)plat_task_pid(pd->child);

	return filler_context{
		.consumer = c,
		.snap = &c->snap,
		.record_body = start + PPM_HEADER_LEN,
		.string_storage = ring->string_storage,
		.user_regs = is_syscall ? pd->regs : nullptr,
		.args = {args[0], args[1], args[2], args[3], args[4], args[5]},
		.sched_prev = pd->category == PC_CONTEXT ? pd->first_task : 0,
		.sched_next = pd->category == PC_CONTEXT ? pd->second_task : 0,
		.fork_child = pd->category == PC_FORK ? pd->child : nullptr,
		.exec_binprm = pd->category == PC_EXEC ? pd->binprm : nullptr,
		.message_index = is_syscall && is_multi_message_exit(event_type) ? pd->message_index : 0,
		.message_count = 0,
		.body_room = body_room,
		.params_written = 0,
		.params_expected = r->nparams,
		.data_offset = 2 * r->nparams,
		.data_room = body_room - 2 * r->nparams,
		.event_type = event_type,
		.syscall_nr = is_syscall ? (plat_s32)pd->syscall_nr : -1,
		.ring_event_count = ring->committed_count,
		.route_flags = flags,
		.sampling_ratio = plat_read_once_u32(&c->sampling_ratio),
		.fd = 0,
		.signo = pd->category == PC_SIGNAL ? (plat_s32)pd->signo : 0,
		.spid = pd->category == PC_SIGNAL ? signal_sender((plat_s32)pd->signo, pd->siginfo) : 0,
		.dpid = pid,
		.enforce_snaplen = false,
	};
}

/* Runs the event's filler; its status. */
int fill_record(filler_context *ctx, plat_u32 event_type, plat_u32 flags, probe_data *pd)
{
	int status = STATUS_OK;
	filler_fn filler = filler_for(pd->category, event_type);

	if (filler)
		status = filler(ctx);
	else if (!(flags & UF_QUIET))
		ORVIK_ERR_ONCE_PER_CODE(REPORT_NULL_FILLER, event_type,
					"corrupted filler for event type %d: NULL callback",
					(int)event_type);
	/* Tests only (broken_filler_event): the filler fails after all. */
	if (status == STATUS_OK && event_type == plat_read_once_u32(&g_broken_filler_event))
		status = STATUS_BROKEN;

	/* The probe's loop over the messages of one call may only get shorter. */
	if (pd->category == PC_SYSCALL && is_multi_message_exit(event_type) &&
	    ctx->message_count < pd->message_count)
		pd->message_count = ctx->message_count;
	return status;
}

/* Publishes a record whose filler succeeded with the declared count, else
 * counts the drop; head does not move for a dropped record, so its bytes
 * are simply overwritten by the next one. 1 when published. */
int commit_or_discard(ppm_ring *ring, const reservation *r, const filler_context *ctx,
		      plat_u32 event_type, plat_u32 flags, int status)
{
	if (status != STATUS_OK) {
		count_filler_status(ring->info, event_type, status);
		return 0;
	}
	if (ctx->params_written != ctx->params_expected) {
		/* Never log from inside the scheduler (UF_QUIET). */
		if (!(flags & UF_QUIET))
			ORVIK_ERR_ONCE_PER_CODE(REPORT_PARAM_COUNT, event_type,
						"corrupted filler for event type %d (added %u args, should have added %u)",
						(int)event_type, ctx->params_written,
						ctx->params_expected);
		ring_info_spare(ring->info)->drop_filler++;
		return 0;
	}
	const plat_u32 length = PPM_HEADER_LEN + ctx->data_offset;
	record_header(ring, r)->record_length = length;
	publish_record(ring, r, length);
	return 1;
}

} // namespace

RECORDER_RARE void log_statistics(const ppm_consumer *c, const ppm_ring *ring, plat_u32 cpu,
				  plat_u32 free)
{
	const ppm_ring_info *info = ring->info;
	plat_u64 size = c->buffer_bytes_dim;
	unsigned long use = (unsigned long)((size - 1 - free) * 100 / size);

	/* "ev:%llu, dr_buf:%llu, ..., cs:%llu", one per counter. */
	ORVIK_INFO("consumer:%p CPU:%d, use:%lu%%" PPM_RING_COUNTERS(PPM_RING_COUNTER_LOG_FORMAT),
		   c->consumer_id, (int)cpu, use PPM_RING_COUNTERS(PPM_RING_COUNTER_LOG_ARG));
}

/* The general fill: the filler context, the event's filler, and the
 * commit by what the filler wrote. Out of line, so that the direct way
 * does not pay for the context's frame. */
RECORDER_RARE int fill_and_commit(ppm_consumer *c, ppm_ring *ring, reservation r,
				  plat_u32 event_type, plat_u32 flags, probe_data *pd, plat_s32 pid)
{
	filler_context ctx SET_BY_INITIALISER = prepare_context(c, ring, &r, event_type, flags, pd, pid);

	const int status = fill_record(&ctx, event_type, flags, pd);
	return commit_or_discard(ring, &r, &ctx, event_type, flags, status);
}

/* The opt-in entry events: the context as for any event, the parameters
 * from the call's arguments (opt_in_fillers.cpp), the same commit. At entry
 * the first register still holds the first argument: the fillers see a
 * result of 0, so that one reading up to the result reads nothing. */
RECORDER_RARE int fill_entry_and_commit(ppm_consumer *c, ppm_ring *ring, reservation r,
					plat_u32 event_type, plat_u32 flags, probe_data *pd,
					plat_s32 pid)
{
	plat_syscall_regs regs = *pd->regs;
	regs.ret = 0;
	probe_data at_entry = *pd;
	at_entry.regs = &regs;
	filler_context ctx SET_BY_INITIALISER =
		prepare_context(c, ring, &r, event_type, flags, &at_entry, pid);

	const int status = fill_entry_params(&ctx, g_syscall_table[pd->syscall_nr].exit_event);
	return commit_or_discard(ring, &r, &ctx, event_type, flags, status);
}

/* A generic exit for a consumer with complete exits past a marker,
 * sampling or a report (record_selected_event takes the short way
 * itself): the same steps as any record, with the complete event's code,
 * known here. */
RECORDER_RARE int record_complete_exit(ppm_consumer *c, plat_u32 flags, plat_u64 ts,
				       probe_data *pd, const hit_facts facts, const event_origin origin)
{
	return record_selected_event(c, PPME_GENERIC_COMPLETE_X, flags, ts, pd, facts, origin);
}

RECORDER_RARE int record_past_rare_conditions(ppm_consumer *c, plat_u32 event_type, plat_u32 flags,
					    plat_u64 ts, probe_data *pd, const hit_facts facts,
					    const event_origin origin, written_record *written)
{
	return record_with_rare_conditions<false>(c, event_type, flags, ts, pd, facts, origin,
						  written);
}

RECORDER_RARE int record_entry_past_rare_conditions(ppm_consumer *c, plat_u32 event_type,
						  plat_u32 flags, plat_u64 ts, probe_data *pd,
						  const hit_facts facts, const event_origin origin)
{
	return record_with_rare_conditions<true>(c, event_type, flags, ts, pd, facts, origin,
						 nullptr);
}

} // namespace record_step

int record_event_consumer(ppm_consumer *c, plat_u32 event_type, plat_u32 flags,
			  plat_u64 ts, probe_data *pd, plat_u32 tp_code)
{
	/* Select. */
	hit_facts facts = facts_of(pd);
	if (!consumer_selects(c, tp_code, facts, pd))
		return 0;
	/* Below SYSCALL_TABLE_SIZE now (consumer_selects): past the
	 * speculation barrier too, as the probes hand every number, so that
	 * the steps index with it as it is. */
	if (facts.category == PC_SYSCALL)
		facts.syscall_nr = plat_array_index_nospec(facts.syscall_nr, SYSCALL_TABLE_SIZE);
	const event_origin origin = {plat_current_pid(), plat_current_cpu()};
	return record_step::record_selected_event(c, event_type, flags, ts, pd, facts, origin);
}
