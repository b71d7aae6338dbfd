/*
 * send, sendto and recv write res, data, fd and size in one go (the body
 * of write and read) when the snapshot length does not depend on the data,
 * then their tuple. Their records must equal the parameters written one by
 * one through the general writer: over results, buffers that end early or
 * cannot be read, sizes, snapshot lengths, dynamic mode on a socket and
 * without a descriptor, a descriptor that is no socket, and every room
 * around the widths of the parameters and the tuple.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net_bytes.h"
#include "one_go_record_fixture.h"
#include "ppm_events/param_writer.h"
#include "ppm_events/sock_addr.h"
#include "ppm_fillers/file_translations.h"
#include "ppm_fillers/net_fillers.h"
#include "sim/sim.h"
#include "sim/sim_net.h"
#include "tables/event_catalogue.h"

namespace {

constexpr plat_u32 SEND_X = 29, SENDTO_X = 31, RECV_X = 33;
constexpr plat_uptr PAGE = 0x700000;
constexpr plat_uptr UNREADABLE = 0x900000;
constexpr plat_uptr DEST = 0xa00000;
constexpr plat_s32 UDP4 = 4, PIPE = 6;

filler_fn filler_of(plat_u32 ev)
{
	switch (ev) {
	case SEND_X: return f_sys_send_x;
	case SENDTO_X: return f_sys_sendto_x;
	default: return f_sys_recv_x;
	}
}

/* The event parameter by parameter through the general writer, the tuple
 * as fd_to_socktuple builds it (inbound for recv) from a cleared copy of
 * sendto's address. */
int general_filler(filler_context *ctx, plat_u32 ev)
{
	ONE_GO_TRY(general_single_buffer_head(ctx, ev != RECV_X));
	const plat_s64 ret = ctx->user_regs->ret;
	const plat_s32 fd = (plat_s32)ctx->args[0];
	if (ret < 0)
		return push_empty_param(ctx);

	std::vector<plat_u8> addr(SOCK_ADDR_BUF_SIZE, 0);
	const plat_u32 alen = (plat_u32)ctx->args[5];
	const bool has_addr = ev == SENDTO_X && ctx->args[4] && alen && alen <= SOCK_ADDR_BUF_SIZE &&
			      ppm_copy_from_user(addr.data(), (plat_uptr)ctx->args[4], alen) == 0;
	const plat_u16 n = fd_to_socktuple(fd, has_addr ? addr.data() : nullptr, has_addr ? alen : 0,
					   has_addr, ev == RECV_X, ctx->string_storage, STRING_STORAGE_SIZE);
	if (n == 0)
		return push_empty_param(ctx);
	return write_kernel_mem(ctx, ctx->string_storage, n);
}

/* The event's filler against the general writer (one_go_record_fixture.h). */
template <typename Change>
void expect_same_record(plat_u32 ev, plat_u32 room, const snaplen_settings &s, plat_s64 ret,
			const plat_u64 (&args)[6], Change change)
{
	expect_same_one_go_record(filler_of(ev), general_filler, ev, 206, room, s, ret, args, change);
}

void no_change(filler_context &) {}

class SendRecvOneGoTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::reset();
		map_pattern_page(PAGE, UNREADABLE);
		const std::vector<plat_u8> dest = sockaddr_in_bytes("10.0.0.2", 9999);
		sim::user_map(DEST, 4096);
		sim::user_write(DEST, dest.data(), dest.size());
		sim::put_socket(UDP4, sim::inet4_socket("10.0.0.1", 5353, "", 0));
		sim::put_non_socket(PIPE);
	}
	void TearDown() override { sim::reset(); }
};

} // namespace

TEST_F(SendRecvOneGoTest, OneGoRecordMatchesTheGeneralWriter)
{
	/* Where the buffer starts: readable throughout, 10 or 30 bytes before
	 * the end of the readable memory, unreadable, none. */
	const plat_uptr buffers[] = {PAGE, PAGE + 4096 - 10, PAGE + 4096 - 30, UNREADABLE, 0};
	/* Errors, nothing moved, around the 16 bytes read first, past the
	 * snapshot length, and results whose low 32 bits are 64 or 0. */
	const plat_s64 results[] = {-14, 0, 5, 17, 64, 100, 0x100000040LL, 0x100000000LL};
	/* Around the widths of res, data, fd and size, then around the
	 * 13-byte tuple behind 20 bytes of numbers and the data. */
	const plat_u32 rooms[] = {0, 7, 8, 9, 20, 21, 24, 28, 29, 33, 34, 35, 37, 41, 42, 45, 50, 90, 200};
	struct mode {
		const char *name;
		bool dynamic;
		plat_u64 fd_arg;
	} modes[] = {{"fixed, socket", false, 0xffffffff00000000ull | UDP4},
		     {"fixed, no socket", false, PIPE},
		     {"dynamic, socket", true, UDP4},
		     {"dynamic, no descriptor", true, 0xffffffffull}};

	for (plat_u32 ev : {SEND_X, SENDTO_X, RECV_X})
		for (const mode &m : modes)
			for (plat_u32 snaplen : {0u, 8u, 20u, 80u})
				for (plat_uptr buf : buffers)
					for (plat_s64 ret : results)
						for (plat_u64 size : {0ull, 100ull})
							for (plat_u32 room : rooms) {
								SCOPED_TRACE(testing::Message()
									     << "event " << ev << " " << m.name
									     << " snaplen " << snaplen << " buf "
									     << std::hex << buf << std::dec << " ret "
									     << ret << " size " << size << " room "
									     << room);
								const snaplen_settings s = {snaplen, m.dynamic, 0, 0, 8125};
								const plat_u64 args[6] = {m.fd_arg, buf, size, 0, DEST, 16};
								expect_same_record(ev, room, s, ret, args, no_change);
								if (HasFatalFailure())
									return;
							}
}

/* A context that does not start the record, counts other parameters or
 * has no registers goes the general way: the same answers, the report of
 * too many parameters included. */
TEST_F(SendRecvOneGoTest, AContextOffTheRecordStartGoesTheGeneralWay)
{
	const snaplen_settings s = {80, false, 0, 0, 8125};
	const plat_u64 args[6] = {UDP4, PAGE, 64, 0, DEST, 16};
	struct {
		const char *name;
		void (*change)(filler_context &);
		int status;
	} cases[] = {
		{"a parameter already written",
		 [](filler_context &c) { c.params_written = 1, c.params_expected += 1, c.data_offset += 2; },
		 STATUS_BROKEN},
		{"a count one short", [](filler_context &c) { c.params_expected -= 1; }, STATUS_BROKEN},
		{"no registers", [](filler_context &c) { c.user_regs = nullptr; }, STATUS_BROKEN},
	};
	for (plat_u32 ev : {SENDTO_X, RECV_X}) {
		for (const auto &k : cases) {
			SCOPED_TRACE(testing::Message() << "event " << ev << ": " << k.name);
			expect_same_record(ev, 200, s, 64, args, k.change);
			one_go_record one(ev, 200, s, 64, args, 206);
			k.change(one.ctx);
			EXPECT_EQ(k.status, filler_of(ev)(&one.ctx));
		}
	}
}
