/*
 * Fuzzing the recorder: record_event_consumer with random events and
 * arguments over random user memory, on the simulated machine.
 *
 * One input is one session: a consumer made through the device open (ring
 * size, CPUs online at its creation), random settings through the control
 * commands, user pages mapped readable or not and filled with the input's
 * bytes, then a run of events (routed system calls with arguments that
 * point into, across and past those pages, context switches, signals,
 * forks, markers' own codes, any code with any flags) on random CPUs while
 * the consumer takes records now and then and writes hostile tails.
 *
 * After every event: head stays inside the ring, and every published
 * record between the consumer's position and head passes liborvik's check
 * (header, length table, catalogue, widths). At the end every ring counts
 * exactly the records taken plus the drops, and nothing stays allocated.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "main/consumer.h"
#include "main/module_load.h"
#include "main/recorder.h"
#include "orvik/record.h"
#include "platform/log.h"
#include "sim/sim.h"
#include "sim/sim_devices.h"
#include "sim/sim_tracepoints.h"
#include "tables/event_catalogue.h"
#include "tables/event_codes.h"
#include "tables/ioctl_abi.h"
#include "tables/syscall_table.h"

namespace {

constexpr plat_uptr kUserBase = 0x10000000;
constexpr plat_u32 kUserPages = 8;

void check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "fuzz_recorder: %s\n", what);
		abort();
	}
}

struct ring_walk {
	plat_u32 tail = 0;      /* where this consumer stands */
	plat_u64 taken = 0;     /* records read since the open */
};

/* Walks the records published since the last walk; takes them (moves
 * tail) when asked. */
void walk(const ppm_ring &ring, plat_u32 size, ring_walk *w, bool take)
{
	const plat_u32 head = __atomic_load_n(&ring.info->head, __ATOMIC_ACQUIRE);
	check(head < size, "head outside the data area");
	plat_u32 pos = w->tail;
	while (pos != head) {
		const size_t avail = (head + size - pos) % size;
		orvik::record_view v;
		orvik::record_problem why{};
		/* The overflow area behind the ring holds the end of a record that
		 * crosses it, as the second mapping does for a consumer. */
		if (orvik::parse_record(ring.data + pos, avail, &v, &why) != orvik::REC_OK) {
			fprintf(stderr, "fuzz_recorder: bad record at %u: %s\n", pos, orvik::describe_problem(why).c_str());
			abort();
		}
		check(v.hdr.record_length <= avail, "record beyond head");
		pos = (pos + v.hdr.record_length) % size;
		if (take) {
			w->taken++;
			w->tail = pos;
		}
	}
	if (take)
		__atomic_store_n(&ring.info->tail, w->tail, __ATOMIC_RELEASE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider in(data, size);
	sim::reset();
	sim::devices_reset();
	sim::tracepoints_reset();
	g_verbose = in.ConsumeBool();
	static const plat_u32 sizes[] = {16384, 32768, 65536};
	const plat_u32 ring_bytes = sizes[in.ConsumeIntegralInRange<size_t>(0, 2)];
	g_buffer_bytes_dim = ring_bytes;
	if (tarn_init() != 0)
		return 0;

	/* CPUs offline when the consumer is made have no ring. */
	const plat_u32 ncpu = plat_nr_cpu_ids();
	const plat_u8 offline = in.ConsumeIntegral<plat_u8>();
	for (plat_u32 cpu = 1; cpu < ncpu; cpu++)
		sim::set_cpu_online(cpu, !(offline & (1u << cpu) & 0x0e));
	sim::file *f = nullptr;
	if (sim::open_node("orvik0", &f) != 0) {
		tarn_exit();
		return 0;
	}
	for (plat_u32 cpu = 1; cpu < ncpu; cpu++)
		sim::set_cpu_online(cpu, true);
	ppm_consumer *c = consumer_list_first();

	/* Settings through the commands, as a consumer would set them. */
	sim::ioctl(f, PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_ENTER);
	sim::ioctl(f, PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT);
	for (plat_u32 tp = 2; tp < TP_COUNT; tp++)
		if (in.ConsumeBool())
			sim::ioctl(f, PPM_IOCTL_ATTACH_TRACEPOINT, tp);
	const bool all_calls = in.ConsumeBool();
	for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		if (all_calls || in.ConsumeProbability<float>() < 0.3f)
			sim::ioctl(f, PPM_IOCTL_ENABLE_SYSCALL, nr);
	if (in.ConsumeBool())
		sim::ioctl(f, PPM_IOCTL_SET_SNAPLEN, in.ConsumeIntegralInRange<plat_u32>(0, 70000));
	if (in.ConsumeBool())
		sim::ioctl(f, PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0);
	if (in.ConsumeBool())
		sim::ioctl(f, PPM_IOCTL_ENABLE_DROPPING_MODE, 1u << in.ConsumeIntegralInRange<int>(0, 8));
	if (in.ConsumeBool())
		sim::ioctl(f, PPM_IOCTL_DROP_FAILED_CALLS, 0);
	if (in.ConsumeBool())
		sim::ioctl(f, PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, in.ConsumeIntegral<plat_u32>());

	/* User memory: pages readable or not, filled from the input. */
	for (plat_u32 p = 0; p < kUserPages; p++) {
		if (in.ConsumeProbability<float>() < 0.2f)
			continue;
		const plat_uptr a = kUserBase + 4096ull * p;
		sim::user_map(a, 4096, in.ConsumeProbability<float>() < 0.8f);
		std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 4096));
		bytes.resize(4096, static_cast<char>(in.ConsumeIntegral<plat_u8>()));
		sim::user_write(a, bytes.data(), bytes.size());
	}

	ring_walk walks[64];
	plat_task other;
	other.pid = 4242;
	other.tgid = 4242;
	plat_siginfo info = {};
	plat_u64 ts = 2000000000ull;
	const plat_u32 events = in.ConsumeIntegralInRange<plat_u32>(1, 200);
	for (plat_u32 e = 0; e < events && in.remaining_bytes() > 0; e++) {
		const plat_u32 cpu = in.ConsumeIntegralInRange<plat_u32>(0, ncpu - 1);
		sim::set_current_cpu(cpu);
		ts += in.ConsumeIntegralInRange<plat_u64>(0, 600000000);
		sim::set_time(ts);

		plat_syscall_regs regs = {};
		probe_data pd = {};
		plat_u32 type, flags, tp;
		const int kind = in.ConsumeIntegralInRange<int>(0, 9);
		if (kind <= 5) {
			/* A routed call, its arguments pointing anywhere near the pages. */
			const plat_u32 nr = in.ConsumeIntegralInRange<plat_u32>(0, SYSCALL_TABLE_SIZE - 1);
			const syscall_route &row = g_syscall_table[nr];
			/* Only these three are recorded at entry too. */
			const bool enter = (row.flags & UF_USED) && (nr == 56 || nr == 203 || nr == 437) && in.ConsumeBool();
			type = (row.flags & UF_USED) ? (enter ? row.enter_event : row.exit_event) : PPME_GENERIC_X;
			flags = (row.flags & UF_USED) ? row.flags : UF_SKIP;
			tp = enter ? TP_SYS_ENTER : TP_SYS_EXIT;
			for (auto &a : regs.args) {
				switch (in.ConsumeIntegralInRange<int>(0, 3)) {
				case 0: a = in.ConsumeIntegral<plat_u64>(); break;
				case 1: a = in.ConsumeIntegralInRange<plat_u64>(0, 70000); break;
				default: a = kUserBase + in.ConsumeIntegralInRange<plat_u64>(0, 4096 * (kUserPages + 1)); break;
				}
			}
			regs.ret = in.ConsumeBool() ? -in.ConsumeIntegralInRange<plat_s64>(0, 4095)
						    : in.ConsumeIntegral<plat_s64>();
			/* As the exit probe does: a clone's child and a successful exec
			 * are reported by the fork and exec tracepoints, never here. */
			if (regs.ret == 0 && !enter &&
			    (type == PPME_CLONE_X || type == PPME_FORK_X || type == PPME_VFORK_X ||
			     type == PPME_CLONE3_X || type == PPME_EXECVE_X || type == PPME_EXECVEAT_X))
				regs.ret = 1;
			pd.category = PC_SYSCALL;
			pd.regs = &regs;
			pd.syscall_nr = nr;
			pd.message_count = in.ConsumeIntegralInRange<plat_u64>(0, 4);
			pd.message_index = in.ConsumeIntegralInRange<plat_u64>(0, 4);
		} else if (kind == 6) {
			type = PPME_SCHEDSWITCH_E;
			flags = UF_SKIP | UF_QUIET;
			tp = TP_SCHED_SWITCH;
			pd.category = PC_CONTEXT;
			pd.first_task = reinterpret_cast<plat_u64>(sim::default_task());
			pd.second_task = reinterpret_cast<plat_u64>(&other);
		} else if (kind == 7) {
			type = PPME_SIGNALDELIVER_E;
			flags = UF_USED | UF_SKIP;
			tp = TP_SIGNAL_DELIVER;
			pd.category = PC_SIGNAL;
			pd.signo = in.ConsumeIntegralInRange<plat_s32>(0, 70);
			info.sender_pid = in.ConsumeIntegral<plat_s32>();
			pd.siginfo = in.ConsumeBool() ? &info : nullptr;
		} else if (kind == 8) {
			type = PPME_PROCEXIT_E;
			flags = UF_KEEP;
			tp = TP_SCHED_PROCESS_EXIT;
			pd.category = PC_CONTEXT;
			pd.first_task = pd.second_task = reinterpret_cast<plat_u64>(sim::default_task());
		} else {
			/* The internal events, as the recorder writes its markers. */
			type = in.ConsumeBool() ? PPME_DROP_E : PPME_DROP_X;
			flags = UF_KEEP;
			tp = TP_INTERNAL;
			pd.category = PC_NONE;
		}
		record_event_consumer(c, type, flags, ts, &pd, tp);

		for (plat_u32 r = 0; r < ncpu; r++) {
			const ppm_ring &ring = c->ring_buffers[r];
			if (!ring.info)
				continue;
			const int act = in.ConsumeIntegralInRange<int>(0, 9);
			walk(ring, ring_bytes, &walks[r], act < 7);
			if (act == 9) {
				/* A hostile tail, put back before the next walk. */
				const plat_u32 saved = ring.info->tail;
				/* Outside the area: a tail inside it, however wrong, only
				 * costs this consumer its own unread records. */
				ring.info->tail = ring_bytes + in.ConsumeIntegralInRange<plat_u32>(0, ~ring_bytes);
				record_event_consumer(c, PPME_GENERIC_X, UF_SKIP, ts, &pd, TP_INTERNAL);
				ring.info->tail = saved;
				check(ring.info->head < ring_bytes, "head outside the data area after a hostile tail");
				/* What that event published is read like any other. */
			}
		}
	}

	/* Exact accounting of every ring. */
	for (plat_u32 r = 0; r < ncpu; r++) {
		const ppm_ring &ring = c->ring_buffers[r];
		if (!ring.info)
			continue;
		walk(ring, ring_bytes, &walks[r], true);
		const ppm_ring_info &i = *ring.info;
		const plat_u64 filler = ring_info_spare(&i)->drop_filler;
		if (i.evt_count != walks[r].taken + i.drop_buf + i.drop_pf + filler) {
			fprintf(stderr, "fuzz_recorder: CPU %u: evt_count %llu, taken %llu, drop_buf %llu, drop_pf %llu, drop_filler %llu\n", r,
				(unsigned long long)i.evt_count, (unsigned long long)walks[r].taken,
				(unsigned long long)i.drop_buf, (unsigned long long)i.drop_pf,
				(unsigned long long)filler);
			abort();
		}
	}
	sim::close_file(f);
	tarn_exit();
	check(sim::live_allocations() == 0, "memory left allocated");
	return 0;
}
