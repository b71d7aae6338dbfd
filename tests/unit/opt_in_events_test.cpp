/*
 * The opt-in events on the simulated machine, through the probes and the
 * module's own filler table: the complete exit of every generic call, the
 * entry events of every call, their drops and sampling, and a consumer
 * that does not ask getting exactly the records it got before.
 */
#include "consumer_fixture.h"

#include <string>

#include "main/capture_extras.h"
#include "main/probes.h"
#include "platform/plat_atomic.h"
#include "tables/event_codes.h"
#include "tables/ioctl_abi.h"
#include "tables/syscall_table.h"

namespace {

constexpr plat_uptr kUser = 0x50000000;

class OptInEvents : public SimTest {
protected:
	void SetUp() override
	{
		SimTest::SetUp();
		sim::set_time(7 * NS_PER_SEC + 1000);
		task.pid = 700;
		sim::set_current_task(&task);
		sim::user_map(kUser, 4096);
	}
	void TearDown() override
	{
		for (ppm_consumer *c : consumers) {
			consumer_list_del(c);
			free_test_consumer(c);
		}
		consumers.clear();
		sim::set_current_task(nullptr);
		SimTest::TearDown();
	}

	ppm_consumer *add_consumer(plat_u32 extras, plat_u64 size = 1 << 20)
	{
		ppm_consumer *c = make_test_consumer(size);
		c->tp_set = ~0U;
		for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
			plat_set_bit(c->syscall_mask, nr);
		c->capture_extras = extras;
		consumer_list_add_front(c);
		consumers.push_back(c);
		return c;
	}

	static plat_hit hit(plat_s64 nr, plat_s64 ret, const plat_u64 (&args)[6])
	{
		plat_hit h = {};
		h.sc_nr = nr;
		h.regs.ret = ret;
		for (int i = 0; i < 6; i++)
			h.regs.args[i] = args[i];
		return h;
	}

	/* Both system-call tracepoints of one call, as the kernel runs them
	 * while a consumer asks for entry events: the entry, then the exit. */
	static void call(plat_s64 nr, plat_s64 ret, const plat_u64 (&args)[6], plat_u64 takes_ns = 0)
	{
		plat_hit h = hit(nr, ret, args);
		core_tp_hit(TP_SYS_ENTER, &h);
		sim::advance_time(takes_ns);
		core_tp_hit(TP_SYS_EXIT, &h);
	}

	static std::vector<plat_u8> ring_bytes(const ppm_consumer *c)
	{
		const ppm_ring &r = c->ring_buffers[0];
		return std::vector<plat_u8>(r.data + r.info->tail, r.data + r.info->head);
	}

	plat_task task;
	std::vector<ppm_consumer *> consumers;
};

bool is_generic_call(plat_u32 nr)
{
	const syscall_route &r = g_syscall_table[nr];
	return !(r.flags & UF_USED) && r.syscall_code != 0;
}

} // namespace

/* Every generic call of the routing table: the complete exit carries our
 * code, the native number, the result and the six registers as received;
 * the consumer beside that does not ask gets the two-number generic exit. */
TEST_F(OptInEvents, EveryGenericCallGetsItsCompleteExit)
{
	ppm_consumer *plain = add_consumer(0);
	ppm_consumer *complete = add_consumer(PPM_EXTRA_COMPLETE_EXITS);
	unsigned generic = 0;

	for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		if (!is_generic_call(nr))
			continue;
		generic++;
		const plat_u64 args[6] = {0xffffffffffffff00ull | nr, 0xffffc0de, nr * 3ull, 0x7f0000000000ull + nr,
					  (plat_u64)-1, 0};
		const plat_s64 ret = nr % 2 ? -(plat_s64)(nr % 130) : (plat_s64)nr * 1000;
		plat_hit h = hit(nr, ret, args);
		core_tp_hit(TP_SYS_EXIT, &h);
	}
	EXPECT_GE(generic, 180u);

	const auto full = read_ring(complete, 0);
	const auto two = read_ring(plain, 0);
	ASSERT_EQ(full.size(), generic);
	ASSERT_EQ(two.size(), generic);
	size_t i = 0;
	for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		if (!is_generic_call(nr))
			continue;
		SCOPED_TRACE(nr);
		const seen_record &r = full[i];
		const seen_record &g = two[i++];
		ASSERT_EQ(r.hdr.event_type, PPME_GENERIC_COMPLETE_X);
		ASSERT_EQ(r.hdr.param_count, 9u);
		EXPECT_EQ(r.lengths, (std::vector<plat_u16>{2, 2, 8, 8, 8, 8, 8, 8, 8}));
		EXPECT_EQ(param_u64(r, 0), g_syscall_table[nr].syscall_code);
		EXPECT_EQ(param_u64(r, 1), nr);
		EXPECT_EQ((plat_s64)param_u64(r, 2), nr % 2 ? -(plat_s64)(nr % 130) : (plat_s64)nr * 1000);
		EXPECT_EQ(param_u64(r, 3), 0xffffffffffffff00ull | nr);
		EXPECT_EQ(param_u64(r, 4), 0xffffc0deu);
		EXPECT_EQ(param_u64(r, 5), nr * 3ull);
		EXPECT_EQ(param_u64(r, 6), 0x7f0000000000ull + nr);
		EXPECT_EQ(param_u64(r, 7), ~0ull);
		EXPECT_EQ(param_u64(r, 8), 0u);
		EXPECT_EQ(r.hdr.record_length, PPM_HEADER_LEN + 18 + 60);

		EXPECT_EQ(g.hdr.event_type, PPME_GENERIC_X);
		EXPECT_EQ(g.hdr.param_count, 2u);
		EXPECT_EQ(g.hdr.timestamp_ns, r.hdr.timestamp_ns);
	}
}

/* Calls with an exit event of their own keep it, complete exits or not. */
TEST_F(OptInEvents, CallsWithTheirOwnExitAreUnchanged)
{
	ppm_consumer *complete = add_consumer(PPM_EXTRA_COMPLETE_EXITS);
	ppm_consumer *plain = add_consumer(0);
	for (plat_u32 nr : {57u, 63u, 64u, 129u, 198u, 222u}) {
		const plat_u64 args[6] = {3, kUser, 16, 0, 0, 0};
		plat_hit h = hit(nr, 0, args);
		core_tp_hit(TP_SYS_EXIT, &h);
	}
	EXPECT_EQ(ring_bytes(complete), ring_bytes(plain));
	EXPECT_EQ(read_ring(complete, 0).size(), 6u);
}

namespace {

struct entry_case {
	const char *family;
	plat_u32 nr;
	plat_u32 entry_event;
	plat_u64 args[6];
	/* Explicit values of the entry's first parameters (beyond what the
	 * exit's filler repeats), or none. */
	std::vector<plat_u64> first_values;
};

} // namespace

/* A sample of every filler family: the entry event the catalogue names for
 * the call, each declared parameter as the call's exit writes it from the
 * same arguments. The generic calls and the two exit-only calls get the
 * generic entry. */
TEST_F(OptInEvents, EntryEventsOfEachFillerFamily)
{
	const entry_case cases[] = {
		{"data", 63, 6, {3, kUser, 64, 0, 0, 0}, {3, 64}},
		{"data", 64, 8, {4, kUser, 10, 0, 0, 0}, {4, 10}},
		{"data", 67, 112, {5, kUser, 32, 4096, 0, 0}, {5, 32, 4096}},
		{"close", 57, 4, {9, 0, 0, 0, 0, 0}, {9}},
		{"file meta", 23, 366, {0xffffffff, 0, 0, 0, 0, 0}, {(plat_u64)-1}},
		{"file meta", 24, 364, {7, 8, 0x80000, 0, 0, 0}, {7}},
		{"file meta", 62, 86, {3, 100, 1, 0, 0, 0}, {3, 100}},
		{"file meta", 25, 150, {3, 1030, 0, 0, 0, 0}, {3}},
		{"net", 198, 18, {2, 1, 6, 0, 0, 0}, {2}},
		{"net", 201, 24, {3, 128, 0, 0, 0, 0}, {3, 128}},
		{"net", 210, 36, {3, 2, 0, 0, 0, 0}, {3}},
		{"memory", 222, 160, {0, 8192, 3, 0x22, (plat_u64)-1, 0}, {0, 8192}},
		{"memory", 215, 164, {0x7f0000000000ull, 4096, 0, 0, 0, 0}, {0x7f0000000000ull, 4096}},
		{"memory", 214, 158, {0x1000, 0, 0, 0, 0, 0}, {0x1000}},
		{"process", 129, 128, {1234, 15, 0, 0, 0, 0}, {1234}},
		{"process", 154, 294, {0, 0, 0, 0, 0, 0}, {}},
		{"credentials", 146, 198, {1000, 0, 0, 0, 0, 0}, {1000}},
		{"admin", 280, 368, {5, 0, 0, 0, 0, 0}, {5}},
		{"ipc", 98, 64, {kUser, 0, 1, 0, 0, 0}, {kUser}},
		{"no parameters", 17, 92, {kUser, 100, 0, 0, 0, 0}, {}},
		{"exit-only", 436, PPME_GENERIC_E, {3, 10, 0, 0, 0, 0}, {}},
		{"exit-only", 219, PPME_GENERIC_E, {1, 0, 0, 0, 0, 0}, {}},
		{"generic", 260, PPME_GENERIC_E, {(plat_u64)-1, 0xffffc0de, 0, 0, 0, 0}, {}},
		{"generic", 278, PPME_GENERIC_E, {kUser, 16, 0, 0, 0, 0}, {}},
	};

	for (const entry_case &k : cases) {
		SCOPED_TRACE(std::string(k.family) + " " + std::to_string(k.nr));
		for (ppm_consumer *c : consumers) {
			consumer_list_del(c);
			free_test_consumer(c);
		}
		consumers.clear();
		ppm_consumer *entries = add_consumer(PPM_EXTRA_ENTRY_EVENTS);

		plat_hit h = hit(k.nr, 0, k.args);
		core_tp_hit(TP_SYS_ENTER, &h);
		core_tp_hit(TP_SYS_EXIT, &h);
		const auto recs = read_ring(entries, 0);
		ASSERT_EQ(recs.size(), 2u) << "entry and exit";
		const seen_record &e = recs[0];
		const seen_record &x = recs[1];
		const event_descriptor &ed = g_event_info[k.entry_event];
		ASSERT_EQ(e.hdr.event_type, k.entry_event);
		ASSERT_EQ(e.hdr.param_count, ed.nparams);
		EXPECT_EQ(e.hdr.thread_id, 700u);

		if (k.entry_event == PPME_GENERIC_E) {
			EXPECT_EQ(param_u64(e, 0), g_syscall_table[k.nr].syscall_code);
			EXPECT_EQ(param_u64(e, 1), k.nr);
			continue;
		}
		for (size_t i = 0; i < k.first_values.size(); i++)
			EXPECT_EQ(param_u64(e, i), k.first_values[i]) << ed.params[i].name;

		/* Every declared parameter as the exit (result 0, same arguments)
		 * writes the parameter of that name. */
		const event_descriptor &xd = g_event_info[x.hdr.event_type];
		for (plat_u32 i = 0; i < ed.nparams; i++) {
			for (plat_u32 j = 0; j < xd.nparams; j++) {
				if (std::string(xd.params[j].name) == ed.params[i].name &&
				    xd.params[j].type == ed.params[i].type) {
					EXPECT_EQ(e.params[i], x.params[j]) << ed.params[i].name;
				}
			}
		}
	}
}

/* Every call without a default entry, handed over as the glue hands it:
 * the writer its gate word names, with the word, the number and the saved
 * arguments. Each gets its catalogue entry (the generic one with its code
 * and number); a consumer alone takes the short way of its own frame, two
 * take the walk, and all three rings hold the same bytes. */
TEST_F(OptInEvents, EveryCallsEntryThroughItsGateWord)
{
	/* A descriptor, then counts and addresses of mapped zeros, which the
	 * fillers that read the caller's memory at entry read (ppoll's
	 * descriptors: an address, then their count). */
	auto args_of = [](plat_u32 nr) -> std::vector<plat_u64> {
		if (nr == 73)
			return {kUser, 1, kUser, kUser, 1, kUser};
		return {3, kUser, 1, kUser, 1, kUser};
	};
	auto enter = [&](plat_u32 nr) {
		const plat_u32 word = opt_in_entry_word(nr);
		const std::vector<plat_u64> args = args_of(nr);
		core_entry_writer(word)(word, nr, args[0], &args[1], 700, 0);
	};

	ppm_consumer *alone = add_consumer(PPM_EXTRA_ENTRY_EVENTS);
	std::vector<plat_u32> calls;
	for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		if (core_syscalls_at_entry[nr])
			continue;
		const plat_u32 word = opt_in_entry_word(nr);
		ASSERT_NE(word, 0u);
		ASSERT_NE(word, PLAT_ENTRY_DEFAULT);
		calls.push_back(nr);
		enter(nr);
	}
	ppm_consumer *first = add_consumer(PPM_EXTRA_ENTRY_EVENTS);
	ppm_consumer *second = add_consumer(PPM_EXTRA_ENTRY_EVENTS);
	consumer_list_del(alone);
	for (plat_u32 nr : calls)
		enter(nr);
	consumer_list_add_front(alone);

	const auto recs = read_ring(alone, 0);
	ASSERT_EQ(recs.size(), calls.size());
	for (size_t i = 0; i < calls.size(); i++) {
		const plat_u32 nr = calls[i];
		SCOPED_TRACE(nr);
		const syscall_route &row = g_syscall_table[nr];
		const bool own = (row.flags & UF_USED) &&
				 !(g_event_info[row.enter_event].flags & EVF_PLACEHOLDER);
		ASSERT_EQ(recs[i].hdr.event_type, own ? row.enter_event : (plat_u32)PPME_GENERIC_E);
		EXPECT_EQ(recs[i].hdr.thread_id, 700u);
		if (!own) {
			EXPECT_EQ(param_u64(recs[i], 0), row.syscall_code);
			EXPECT_EQ(param_u64(recs[i], 1), nr);
		}
	}
	EXPECT_EQ(ring_bytes(first), ring_bytes(alone));
	EXPECT_EQ(ring_bytes(second), ring_bytes(alone));
}

/* execve's entry: the file name from the caller's memory, not what the
 * exit describes of the process after the call. */
TEST_F(OptInEvents, ExecEntriesHaveTheirOwnFillers)
{
	ppm_consumer *c = add_consumer(PPM_EXTRA_ENTRY_EVENTS);
	sim::user_write_string(kUser + 100, "/usr/bin/env");
	const plat_u64 execve_args[6] = {kUser + 100, 0, 0, 0, 0, 0};
	plat_hit h = hit(221, 0, execve_args);
	core_tp_hit(TP_SYS_ENTER, &h);
	const plat_u64 execveat_args[6] = {0xffffff9c, kUser + 100, 0, 0, 0x1100, 0};
	h = hit(281, 0, execveat_args);
	core_tp_hit(TP_SYS_ENTER, &h);

	const auto recs = read_ring(c, 0);
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].hdr.event_type, 292u);
	EXPECT_EQ(std::string((const char *)recs[0].params[0].data()), "/usr/bin/env");
	EXPECT_EQ(recs[1].hdr.event_type, 330u);
	EXPECT_EQ((plat_s64)param_u64(recs[1], 0), -100);
	EXPECT_EQ(std::string((const char *)recs[1].params[1].data()), "/usr/bin/env");
	EXPECT_EQ(param_u64(recs[1], 2), 0x3u) << "AT_EMPTY_PATH and AT_SYMLINK_NOFOLLOW";
}

/* The three calls with a default entry event get it once, from the default
 * probe, whether a consumer asks for entries or not; the entry and the exit
 * of a slow call are its duration apart. */
TEST_F(OptInEvents, DefaultEntriesOnceAndDurations)
{
	ppm_consumer *entries = add_consumer(PPM_EXTRA_ENTRY_EVENTS | PPM_EXTRA_COMPLETE_EXITS);
	ppm_consumer *plain = add_consumer(0);
	const plat_u64 open_args[6] = {(plat_u64)-100, 0, 0, 0, 0, 0};
	call(56, -2, open_args);
	const plat_u64 sleep_args[6] = {1, 0, kUser, 0, 0, 0};
	call(115, 0, sleep_args, 50000000);

	const auto e = read_ring(entries, 0);
	ASSERT_EQ(e.size(), 4u);
	EXPECT_EQ(e[0].hdr.event_type, 306u);
	EXPECT_EQ(e[1].hdr.event_type, 307u);
	EXPECT_EQ(e[2].hdr.event_type, PPME_GENERIC_E);
	EXPECT_EQ(e[3].hdr.event_type, PPME_GENERIC_COMPLETE_X);
	EXPECT_EQ(e[3].hdr.timestamp_ns - e[2].hdr.timestamp_ns, 50000000u);

	const auto p = read_ring(plain, 0);
	ASSERT_EQ(p.size(), 3u);
	EXPECT_EQ(p[0].hdr.event_type, 306u);
	EXPECT_EQ(p[1].hdr.event_type, 307u);
	EXPECT_EQ(p[2].hdr.event_type, PPME_GENERIC_X);
	EXPECT_EQ(p[0].hdr.timestamp_ns, e[0].hdr.timestamp_ns);
}

/* A consumer that does not ask gets, beside one that asks for everything,
 * the same bytes and counters as when it is alone. */
TEST_F(OptInEvents, APlainConsumerBesideAnOptingOneIsByteForByteAsAlone)
{
	auto workload = [] {
		const plat_u64 a[6] = {3, kUser, 64, 0, 0, 0};
		for (plat_u32 nr : {63u, 64u, 172u, 173u, 260u, 57u, 56u, 222u, 300u, 511u})
			call(nr, nr == 57 ? -9 : 5, a, 100);
	};
	ppm_consumer *alone = add_consumer(0);
	workload();
	const auto bytes_alone = ring_bytes(alone);
	const ppm_ring_info info_alone = *alone->ring_buffers[0].info;
	consumer_list_del(alone);
	free_test_consumer(alone);
	consumers.clear();

	sim::set_time(7 * NS_PER_SEC + 1000);
	ppm_consumer *plain = add_consumer(0);
	ppm_consumer *opting = add_consumer(PPM_EXTRAS_KNOWN);
	workload();
	EXPECT_EQ(ring_bytes(plain), bytes_alone);
	EXPECT_EQ(memcmp(plain->ring_buffers[0].info, &info_alone, sizeof(info_alone)), 0);
	EXPECT_GT(read_ring(opting, 0).size(), read_ring(plain, 0).size());
}

/* Drops: a complete exit or an entry that does not fit is counted like any
 * other record that does not fit; sampling drops the entries and complete
 * exits of the calls it drops (generic calls and UF_SKIP rows) and keeps
 * those of UF_KEEP rows. */
TEST_F(OptInEvents, DropsAndSamplingCountTheNewEvents)
{
	/* A ring with 59 bytes free: the 34-byte generic entry fits, the
	 * 104-byte complete exit after it does not. */
	ppm_consumer *small = add_consumer(PPM_EXTRAS_KNOWN, 4096);
	ppm_ring_info *info = small->ring_buffers[0].info;
	ASSERT_EQ(small->ring_buffers[0].head, 0u);
	info->tail = 60;
	const plat_u64 before = info->drop_buf;
	const plat_u64 a[6] = {1, 2, 3, 4, 5, 6};
	plat_hit h = hit(172, 700, a);
	core_tp_hit(TP_SYS_ENTER, &h);
	core_tp_hit(TP_SYS_EXIT, &h);
	EXPECT_EQ(info->drop_buf, before + 1) << "the complete exit does not fit";
	ppm_event_header entry;
	memcpy(&entry, small->ring_buffers[0].data, sizeof(entry));
	EXPECT_EQ(entry.event_type, PPME_GENERIC_E);
	EXPECT_EQ(info->head, PPM_HEADER_LEN + 8) << "the entry only";
	consumer_list_del(small);
	free_test_consumer(small);
	consumers.clear();

	ppm_consumer *sampled = add_consumer(PPM_EXTRAS_KNOWN);
	consumer_set_dropping_mode(sampled, 1);
	sampled->sampling_ratio = 2;
	sampled->sampling_interval = NS_PER_SEC / 2;
	const plat_u64 k[6] = {1234, 15, 0, 0, 0, 0};
	auto types = [&] {
		std::vector<plat_u32> out;
		for (const auto &r : read_ring(sampled, 0))
			out.push_back(r.hdr.event_type);
		return out;
	};
	/* In the dropped half of a second: generic calls and UF_SKIP rows
	 * are left out, their entries with them; UF_KEEP rows stay; a plain
	 * row (kill) opens the dropping window with its entry, which makes
	 * the drop marker. */
	sim::set_time(9 * NS_PER_SEC + NS_PER_SEC / 2 + 10);
	call(172, 700, a); /* generic */
	call(17, 0, a);    /* getcwd, UF_SKIP */
	call(23, 4, a);    /* dup, UF_KEEP */
	call(129, 0, k);   /* kill */
	EXPECT_EQ(types(), (std::vector<plat_u32>{366, 367, PPME_DROP_E}));

	/* Back in the kept half: the drop-exit marker, then kill's entry and
	 * exit; generic calls stay out in dropping mode. */
	sim::set_time(10 * NS_PER_SEC + 10);
	call(129, 0, k);
	call(172, 700, a);
	EXPECT_EQ(types(), (std::vector<plat_u32>{366, 367, PPME_DROP_E, PPME_DROP_X, 128, 129}));

	/* Without dropping mode every entry and complete exit is kept. */
	consumer_set_dropping_mode(sampled, 0);
	call(172, 700, a);
	EXPECT_EQ(types(), (std::vector<plat_u32>{366, 367, PPME_DROP_E, PPME_DROP_X, 128, 129,
						  PPME_GENERIC_E, PPME_GENERIC_COMPLETE_X}));
}

/* The opt-in events written straight into the ring and through their
 * fillers (a table of the same fillers that is not the module's own makes
 * the recorder take the filler way) give the same bytes. */
TEST_F(OptInEvents, DirectBodiesAndFillersWriteTheSameBytes)
{
	auto workload = [] {
		const plat_u64 a[6] = {0xffffffff, kUser, 64, 4096, 5, 6};
		for (plat_u32 nr : {172u, 260u, 63u, 64u, 67u, 68u, 57u})
			call(nr, 12, a);
	};
	ppm_consumer *direct = add_consumer(PPM_EXTRAS_KNOWN);
	workload();
	const auto direct_bytes = ring_bytes(direct);

	static filler_entry copy[PPM_EVENT_COUNT];
	for (plat_u32 i = 0; i < PPM_EVENT_COUNT; i++)
		copy[i] = g_ppm_events[i];
	g_filler_table = copy;
	sim::set_time(7 * NS_PER_SEC + 1000);
	ppm_consumer *filled = add_consumer(PPM_EXTRAS_KNOWN);
	consumer_list_del(direct);
	workload();
	consumer_list_add_front(direct);
	EXPECT_EQ(ring_bytes(filled), direct_bytes);
	EXPECT_EQ(read_ring(filled, 0).size(), 14u);
}

/* The records of numbers only (the short entries, the complete exit) at
 * the edge of the free space: written from their whole length free,
 * dropped and counted below it (by the reservation or by the body). The
 * generic records have the same counters whether the recorder writes them
 * straight or through their fillers; read's and pread64's fillers build
 * the exit's body first, so they need its room too, and only the module's
 * way (straight) is held to the edge. */
TEST_F(OptInEvents, ShortEntriesAtTheEdgeOfTheFreeSpace)
{
	static filler_entry copy[PPM_EVENT_COUNT];
	for (plat_u32 i = 0; i < PPM_EVENT_COUNT; i++)
		copy[i] = g_ppm_events[i];
	const filler_entry *own = g_filler_table;
	const plat_u64 a[6] = {3, kUser, 64, 4096, 5, 6};
	const struct {
		plat_u32 nr;
		plat_u32 nparams;
		plat_u32 bytes; /* the whole record */
		bool exit;      /* the complete exit rather than the entry */
	} cases[] = {
		{172, 2, 34, false}, /* getpid: the generic entry */
		{63, 2, 42, false},  /* read: fd, size */
		{67, 3, 52, false},  /* pread64: fd, size, pos */
		{172, 9, 104, true}, /* getpid: the complete exit */
	};

	for (const auto &k : cases) {
		const plat_u32 reserve = PPM_HEADER_LEN + 2 * k.nparams;
		for (plat_u32 free_bytes : {reserve - 1, reserve, k.bytes - 1, k.bytes, k.bytes + 1}) {
			ppm_ring_info seen[2];
			const int ways = k.nr == 172 ? 2 : 1;
			const plat_u32 extras = k.exit ? PPM_EXTRA_COMPLETE_EXITS : PPM_EXTRA_ENTRY_EVENTS;
			for (int way = 0; way < ways; way++) {
				SCOPED_TRACE(std::to_string(k.nr) + ", " + std::to_string(free_bytes) +
					     (way ? " bytes free, filler" : " bytes free, direct"));
				g_filler_table = way ? copy : own;
				ppm_consumer *c = add_consumer(extras, 4096);
				ppm_ring_info *info = c->ring_buffers[0].info;
				info->tail = free_bytes + 1;
				plat_hit h = hit(k.nr, 0, a);
				core_tp_hit(k.exit ? TP_SYS_EXIT : TP_SYS_ENTER, &h);
				const bool fits = free_bytes >= k.bytes;
				EXPECT_EQ(info->head, fits ? k.bytes : 0u);
				EXPECT_EQ(info->drop_buf, fits ? 0u : 1u);
				EXPECT_EQ(info->evt_count, 1u);
				seen[way] = *info;
				consumer_list_del(c);
				free_test_consumer(c);
				consumers.clear();
			}
			g_filler_table = own;
			if (ways == 2) {
				EXPECT_EQ(memcmp(&seen[0], &seen[1], sizeof(seen[0])), 0) << free_bytes;
			}
		}
	}
}

/* What the short way of the opt-in records of numbers must not skip: a
 * pending drop marker and a CPU to report go ahead of the generic entry
 * and of the complete exit, as ahead of any record. */
TEST_F(OptInEvents, MarkersAndHotplugReportsGoAheadOfTheShortRecords)
{
	const plat_u64 a[6] = {1, 2, 3, 4, 5, 6};
	const struct {
		const char *what;
		plat_u32 ahead; /* the record the recorder writes first */
	} cases[] = {
		{"a pending drop-enter marker", PPME_DROP_E},
		{"a CPU found without a ring", PPME_CPU_HOTPLUG_E},
	};
	for (const auto &k : cases) {
		for (bool exit : {false, true}) {
			SCOPED_TRACE(std::string(k.what) + (exit ? ", complete exit" : ", generic entry"));
			ppm_consumer *c = add_consumer(PPM_EXTRAS_KNOWN);
			if (k.ahead == PPME_DROP_E)
				consumer_set_marker_pending(c, &c->drop_enter_pending, 1);
			else
				consumer_set_cpu_to_report(c, 1);
			plat_hit h = hit(172, 700, a);
			core_tp_hit(exit ? TP_SYS_EXIT : TP_SYS_ENTER, &h);
			const auto recs = read_ring(c, 0);
			ASSERT_EQ(recs.size(), 2u);
			EXPECT_EQ(recs[0].hdr.event_type, k.ahead);
			EXPECT_EQ(recs[1].hdr.event_type, exit ? PPME_GENERIC_COMPLETE_X : PPME_GENERIC_E);
			EXPECT_EQ(c->drop_enter_pending, 0u);
			EXPECT_EQ(c->hotplug_cpu, -1);
			consumer_list_del(c);
			free_test_consumer(c);
			consumers.clear();
		}
	}
}
