/*
 * The filler table's rows and the generic fillers, run through the recorder
 * into a consumer's ring: the table-driven events (numbers, user paths, a
 * path that cannot be read), the generic event, the empty events,
 * close_range's flag mask, llseek's four parameters, and the statuses that
 * stop a filler.
 */
#include "filler_harness.h"

#include <string>

#include "ppm_fillers/fillers.h"

namespace {

constexpr plat_uptr USER_BASE = 0x400000;

class GenericFillerTest : public FillerHarness {
protected:
	void SetUp() override
	{
		FillerHarness::SetUp();
		open_consumer();
	}

	/* One system call exit event; returns the recorder's result. */
	int exit_event(plat_u32 event_type, plat_u32 nr, plat_s64 ret,
		       std::initializer_list<plat_u64> args = {})
	{
		return syscall_event(event_type, nr, ret, args);
	}

	/* The only record of the ring. */
	seen_record only_record() { return single(read_ring(c, 0)); }
};

} // namespace

TEST(FillerTable, RowsAgreeWithTheCatalogue)
{
	for (plat_u32 code = 0; code < PPM_EVENT_COUNT; code++) {
		const filler_entry &row = g_ppm_events[code];
		const event_descriptor &ev = g_event_info[code];
		SCOPED_TRACE(testing::Message() << "event " << code << " " << ev.name);

		if (row.filler == f_sys_autofill) {
			/* One source per declared parameter, each a valid one. */
			EXPECT_EQ(row.autofill_count, ev.nparams);
			for (plat_u16 i = 0; i < row.autofill_count && i < 4; i++) {
				plat_s16 id = row.autofill_args[i].arg_id;
				EXPECT_TRUE((id >= 0 && id <= 5) || id == AUTOFILL_RETVAL) << "source " << i;
			}
		} else {
			EXPECT_EQ(row.autofill_count, 0);
		}
		if (row.filler == f_sys_single_x) {
			EXPECT_EQ(ev.nparams, 1u);
		}
		if (row.filler == f_sys_empty) {
			EXPECT_EQ(ev.nparams, 0u);
		}
		if (!strcmp(ev.name, "NA")) {
			EXPECT_EQ(row.filler, nullptr) << "placeholders are never written";
		}
	}
	EXPECT_EQ(g_filler_table, g_ppm_events);
	EXPECT_EQ(g_ppm_events[1].filler, f_sys_generic);
	EXPECT_EQ(g_ppm_events[89].filler, f_sys_llseek_x);
	EXPECT_EQ(g_event_info[89].nparams, 4u);
	EXPECT_EQ(g_ppm_events[451].filler, f_sys_close_range_x);
}

/* The enter probe writes only the calls the routing table records at
 * entry: their enter events have a filler and are current events of the
 * catalogue; no other enter event of a routed call has a filler. */
TEST(FillerTable, EnterEventsHaveAFillerExactlyForTheCallsRecordedAtEntry)
{
	unsigned at_entry = 0;
	for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		const syscall_route &r = g_syscall_table[nr];
		SCOPED_TRACE(testing::Message() << "native number " << nr << ", enter event " << r.enter_event);
		if (!core_syscall_has_enter_event(nr)) {
			if (r.flags & UF_USED) {
				EXPECT_EQ(g_ppm_events[r.enter_event].filler, nullptr);
			}
			continue;
		}
		at_entry++;
		ASSERT_TRUE(r.flags & UF_USED);
		EXPECT_NE(g_ppm_events[r.enter_event].filler, nullptr);
		EXPECT_EQ(g_event_info[r.enter_event].flags & (EVF_SUPERSEDED | EVF_PLACEHOLDER), 0u);
	}
	EXPECT_GT(at_entry, 0u);
	/* Past the table, and negative numbers, never. */
	EXPECT_FALSE(core_syscall_has_enter_event(SYSCALL_TABLE_SIZE));
	EXPECT_FALSE(core_syscall_has_enter_event(-1));
	EXPECT_FALSE(core_syscall_has_enter_event((plat_s64)1 << 40 | 56));
}

TEST_F(GenericFillerTest, GetuidWritesTheLowHalfOfTheResult)
{
	ASSERT_EQ(exit_event(203, 174, 0x1000003e8LL), 1);
	seen_record r = only_record();
	ASSERT_EQ(r.lengths, std::vector<plat_u16>({4}));
	EXPECT_EQ(param_u64(r, 0), 1000u);
}

TEST_F(GenericFillerTest, ChdirPathFromUserMemory)
{
	sim::user_map(USER_BASE, 4096);
	sim::user_write_string(USER_BASE, "/var/tmp");
	struct {
		const char *name;
		plat_uptr addr;
		plat_s64 ret;
		std::string path;  /* expected bytes, 0 byte included */
	} cases[] = {
		{"readable path", USER_BASE, 0, std::string("/var/tmp", 9)},
		{"unmapped path", USER_BASE + 0x100000, -2, ""},
		{"null path", 0, -14, ""},
	};
	for (const auto &k : cases)
		ASSERT_EQ(exit_event(95, 49, k.ret, {k.addr}), 1) << k.name << ": written even without a path";
	auto recs = read_ring(c, 0);
	ASSERT_EQ(recs.size(), 3u);
	for (size_t i = 0; i < recs.size(); i++) {
		SCOPED_TRACE(cases[i].name);
		ASSERT_EQ(recs[i].params.size(), 2u);
		EXPECT_EQ(recs[i].lengths[0], 8u);
		EXPECT_EQ((plat_s64)param_u64(recs[i], 0), cases[i].ret);
		EXPECT_EQ(param_text(recs[i], 1), cases[i].path);
	}
}

TEST_F(GenericFillerTest, RenameTakesBothPathsInOrder)
{
	sim::user_map(USER_BASE, 4096);
	sim::user_write_string(USER_BASE, "/old");
	sim::user_write_string(USER_BASE + 64, "/new");
	ASSERT_EQ(exit_event(175, 38, 0, {USER_BASE, USER_BASE + 64}), 1);
	seen_record r = only_record();
	ASSERT_EQ(r.params.size(), 3u);
	EXPECT_EQ(param_text(r, 1), std::string("/old", 5));
	EXPECT_EQ(param_text(r, 2), std::string("/new", 5));
}

TEST_F(GenericFillerTest, SetreuidWritesTwoUserIds)
{
	ASSERT_EQ(exit_event(427, 145, -1, {1000, 0xffffffffULL}), 1);
	seen_record r = only_record();
	ASSERT_EQ(r.lengths, std::vector<plat_u16>({8, 4, 4}));
	EXPECT_EQ((plat_s64)param_u64(r, 0), -1);
	EXPECT_EQ(param_u64(r, 1), 1000u);
	EXPECT_EQ(param_u64(r, 2), 0xffffffffu);
}

TEST_F(GenericFillerTest, GetsocknameIsAnEmptyRecord)
{
	ASSERT_EQ(exit_event(39, 204, 0), 1);
	seen_record r = only_record();
	EXPECT_EQ(r.hdr.record_length, 26u);
	EXPECT_EQ(r.hdr.param_count, 0u);
	EXPECT_EQ(sim::log_count("NULL callback"), 0);
}

TEST_F(GenericFillerTest, GenericEventCarriesCodeAndNativeNumber)
{
	struct { plat_u32 nr, code; } cases[] = {
		{172, 16},   /* getpid */
		{300, 0},    /* no system call at that number */
		{0, 159},    /* io_setup */
		{462, 442},  /* mseal */
	};
	for (const auto &k : cases) {
		ASSERT_EQ(exit_event(1, k.nr, 7), 1) << k.nr;
	}
	auto recs = read_ring(c, 0);
	ASSERT_EQ(recs.size(), 4u);
	for (size_t i = 0; i < 4; i++) {
		SCOPED_TRACE(testing::Message() << "native number " << cases[i].nr);
		ASSERT_EQ(recs[i].lengths, std::vector<plat_u16>({2, 2}));
		EXPECT_EQ(param_u64(recs[i], 0), cases[i].code);
		EXPECT_EQ(param_u64(recs[i], 1), cases[i].nr);
	}
}

TEST_F(GenericFillerTest, SingleResultEvent)
{
	ASSERT_EQ(exit_event(77, 80, -9), 1);  /* fstat64 exit */
	seen_record r = only_record();
	ASSERT_EQ(r.lengths, std::vector<plat_u16>({8}));
	EXPECT_EQ((plat_s64)param_u64(r, 0), -9);
}

TEST_F(GenericFillerTest, CloseRangeKeepsOnlyTheNamedFlags)
{
	struct { plat_u64 flags, expect; } cases[] = {
		{0x7, 0x6}, {0x1, 0x0}, {0x2, 0x2}, {0x4, 0x4}, {0xfffffffffffffff9ULL, 0x0},
	};
	for (const auto &k : cases)
		ASSERT_EQ(exit_event(451, 436, 0, {3, 0xffffffffULL, k.flags}), 1);
	auto recs = read_ring(c, 0);
	ASSERT_EQ(recs.size(), sizeof(cases) / sizeof(cases[0]));
	for (size_t i = 0; i < recs.size(); i++) {
		SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << cases[i].flags);
		ASSERT_EQ(recs[i].lengths, std::vector<plat_u16>({8, 4, 4, 4}));
		EXPECT_EQ(param_u64(recs[i], 1), 3u);
		EXPECT_EQ(param_u64(recs[i], 2), 0xffffffffu);
		EXPECT_EQ(param_u64(recs[i], 3), cases[i].expect);
	}
}

/* _llseek(fd, high, low, result, whence): all four declared parameters, the
 * offset joined from its halves. */
TEST_F(GenericFillerTest, LlseekWritesItsFourParameters)
{
	struct { plat_u64 whence, expect; } cases[] = {{0, 0}, {2, 2}, {3, 0}};
	for (const auto &k : cases)
		ASSERT_EQ(exit_event(89, 62, 0, {0xffffffffULL, 0x1, 0x80000010, USER_BASE, k.whence}), 1);
	auto recs = read_ring(c, 0);
	ASSERT_EQ(recs.size(), 3u);
	for (size_t i = 0; i < recs.size(); i++) {
		ASSERT_EQ(recs[i].lengths, std::vector<plat_u16>({8, 8, 8, 1}));
		EXPECT_EQ((plat_s64)param_u64(recs[i], 1), -1) << "descriptor sign-extended";
		EXPECT_EQ(param_u64(recs[i], 2), 0x180000010ULL);
		EXPECT_EQ(param_u64(recs[i], 3), cases[i].expect);
	}
	EXPECT_EQ(sim::log_count("corrupted filler"), 0);
}

/* A full ring in the middle of a table-driven event stops it: nothing is
 * published, the drop is counted once. */
TEST_F(GenericFillerTest, FullRingStopsTheFiller)
{
	/* Room for the header, the lengths and res, not for ruid. */
	info().tail = 26 + 6 + 8 + 2 + 1;
	EXPECT_EQ(exit_event(427, 145, 0, {1, 2}), 0);
	EXPECT_EQ(info().head, 0u);
	EXPECT_EQ(info().drop_buf, 1u);
	EXPECT_EQ(sim::log_count("corrupted filler"), 0);
}

/* Sources of the table-driven filler beyond the arguments and the result,
 * in a table of the test's own. */
TEST_F(GenericFillerTest, AutofillDefaultsAndBrokenRows)
{
	static filler_entry table[PPM_EVENT_COUNT];
	for (plat_u32 i = 0; i < PPM_EVENT_COUNT; i++)
		table[i] = g_ppm_events[i];
	/* getuid exit, one VT_UID: a constant instead of the result. */
	table[203] = {f_sys_autofill, 1, {{AUTOFILL_DEFAULT, 4242}}};
	/* setreuid exit: an argument index that does not exist. */
	table[427] = {f_sys_autofill, 3, {{AUTOFILL_RETVAL, 0}, {6, 0}, {1, 0}}};
	/* chdir exit: more sources than a row holds. */
	table[95] = {f_sys_autofill, 5, {{AUTOFILL_RETVAL, 0}, {0, 0}}};
	g_filler_table = table;

	ASSERT_EQ(exit_event(203, 174, 0), 1);
	seen_record r = only_record();
	ASSERT_EQ(r.lengths, std::vector<plat_u16>({4}));
	EXPECT_EQ(param_u64(r, 0), 4242u);

	EXPECT_EQ(exit_event(427, 145, 0, {1, 2}), 0);
	EXPECT_EQ(exit_event(95, 49, 0, {USER_BASE}), 0);
	EXPECT_EQ(ring_info_spare(&info())->drop_filler, 2u) << "a broken row is a filler's drop";
	EXPECT_EQ(info().drop_buf, 0u);
	EXPECT_EQ(read_ring(c, 0).size(), 1u);
}

/* The generic filler serves only system call events. */
TEST_F(GenericFillerTest, GenericEventWithoutSystemCallIsBroken)
{
	probe_data pd = {};
	pd.category = PC_NONE;
	EXPECT_EQ(record_event_consumer(c, 1, UF_KEEP, plat_time_real_ns(), &pd, TP_INTERNAL), 0);
	EXPECT_EQ(ring_info_spare(&info())->drop_filler, 1u);
	EXPECT_EQ(info().drop_buf, 0u);
	EXPECT_EQ(info().head, 0u);
}
