/*
 * The routing table: its shape (flags, event pairs, the gaps of the
 * numbering), agreement with the catalogue, and a sample of rows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "tables/event_catalogue.h"
#include "tables/syscall_table.h"

namespace {

bool all_zero(const syscall_route &r)
{
	return r.flags == 0 && r.enter_event == 0 && r.exit_event == 0 && r.syscall_code == 0;
}

bool in_gap(plat_u32 nr)
{
	return (nr >= 244 && nr <= 259) || (nr >= 295 && nr <= 423) || nr >= 463;
}

} // namespace

TEST(RoutingTable, EveryRowIsConsistent)
{
	std::set<plat_u32> codes;

	for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		const syscall_route &r = g_syscall_table[nr];
		SCOPED_TRACE(testing::Message() << "native number " << nr);

		if (in_gap(nr)) {
			EXPECT_TRUE(all_zero(r));
			continue;
		}
		/* Every number outside the gaps is a system call with its own code. */
		EXPECT_GE(r.syscall_code, 1u);
		EXPECT_LE(r.syscall_code, 442u);
		EXPECT_TRUE(codes.insert(r.syscall_code).second) << "code " << r.syscall_code << " twice";

		/* Only these bits; UF_QUIET is the switch probe's and never routed. */
		EXPECT_EQ(r.flags & ~(plat_u32)(UF_USED | UF_KEEP | UF_SKIP), 0u);
		EXPECT_FALSE((r.flags & UF_KEEP) && (r.flags & UF_SKIP));

		if (!(r.flags & UF_USED)) {
			EXPECT_EQ(r.flags, 0u) << "UF_KEEP/UF_SKIP without UF_USED";
			EXPECT_EQ(r.enter_event, 0u);
			EXPECT_EQ(r.exit_event, 0u);
			continue;
		}
		EXPECT_EQ(r.enter_event % 2, 0u);
		EXPECT_EQ(r.exit_event, r.enter_event + 1);
		ASSERT_LT(r.exit_event, PPM_EVENT_COUNT);

		/* The pair is one operation of the catalogue; only keyctl and
		 * close_range sit behind a placeholder enter event. */
		const event_descriptor &enter = g_event_info[r.enter_event];
		const event_descriptor &exit = g_event_info[r.exit_event];
		EXPECT_STRNE(exit.name, "NA");
		EXPECT_EQ(exit.category & CAT_SYSCALL, (plat_u32)CAT_SYSCALL) << exit.name;
		if (r.enter_event == 450 || r.enter_event == 452) {
			EXPECT_STREQ(enter.name, "NA");
		} else {
			EXPECT_STREQ(enter.name, exit.name);
		}
	}
}

TEST(RoutingTable, SampleRows)
{
	struct {
		plat_u32 nr;
		syscall_route row;
		const char *exit_name;
	} cases[] = {
		{0, {0, 0, 0, 159}, nullptr},                          /* io_setup, first row */
		{17, {UF_USED | UF_SKIP, 92, 93, 113}, "getcwd"},
		{56, {UF_USED | UF_KEEP, 306, 307, 197}, "openat"},
		{57, {UF_USED | UF_KEEP, 4, 5, 6}, "close"},
		{63, {UF_USED, 6, 7, 3}, "read"},
		{67, {UF_USED, 112, 113, 294}, "pread"},               /* pread64 */
		{172, {0, 0, 0, 16}, nullptr},                         /* getpid */
		{203, {UF_USED, 22, 23, 243}, "connect"},
		{219, {UF_USED, 452, 453, 191}, "keyctl"},
		{220, {UF_USED | UF_KEEP, 222, 223, 327}, "clone"},
		{221, {UF_USED | UF_KEEP, 292, 293, 324}, "execve"},
		{243, {UF_USED, 54, 55, 257}, "recvmmsg"},             /* last before the first gap */
		{260, {0, 0, 0, 69}, nullptr},                         /* wait4, first after it */
		{261, {UF_USED | UF_KEEP, 144, 145, 236}, "prlimit"},  /* prlimit64 */
		{269, {UF_USED, 50, 51, 255}, "sendmmsg"},
		{294, {0, 0, 0, 345}, nullptr},                        /* kexec_file_load */
		{300, {0, 0, 0, 0}, nullptr},                          /* no system call */
		{424, {0, 0, 0, 348}, nullptr},                        /* pidfd_send_signal */
		{435, {UF_USED | UF_KEEP, 334, 335, 328}, "clone3"},
		{436, {UF_USED | UF_KEEP, 450, 451, 392}, "close_range"},
		{437, {UF_USED, 326, 327, 322}, "openat2"},
		{462, {0, 0, 0, 442}, nullptr},                        /* mseal, last row */
		{511, {0, 0, 0, 0}, nullptr},
	};
	for (const auto &k : cases) {
		const syscall_route &r = g_syscall_table[k.nr];
		SCOPED_TRACE(testing::Message() << "native number " << k.nr);
		EXPECT_EQ(r.flags, k.row.flags);
		EXPECT_EQ(r.enter_event, k.row.enter_event);
		EXPECT_EQ(r.exit_event, k.row.exit_event);
		EXPECT_EQ(r.syscall_code, k.row.syscall_code);
		if (k.exit_name) {
			EXPECT_STREQ(g_event_info[r.exit_event].name, k.exit_name);
		}
	}
}
