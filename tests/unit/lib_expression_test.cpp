/*
 * Filter expressions: a table of expressions, records and answers, the
 * errors with their columns, and the events an expression alone selects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/expression.h"
#include "lib_record_builder.h"
#include "orvik/record.h"

namespace {

using namespace orvik;

constexpr uint16_t OPENAT_X = 307, GETUID_X = 203, CONNECT_X = 23;

// A negative res builds a failed call. Thread 11 is also the pid of the process the table test
// supplies.
std::vector<uint8_t> openat_x(int64_t res, const std::string &name, uint32_t flags)
{
	test_record r(OPENAT_X);
	r.tid = 11;
	r.s64(res).s64(-100).str(name).u32(flags).u32(0).u32(0).u64(0);
	return r.build();
}

std::vector<uint8_t> getuid_x()
{
	test_record r(GETUID_X);
	r.tid = 12;
	// This value is both the call's result and the parameter the table reaches as uid when no
	// process is known.
	r.u32(1000);
	return r.build();
}

/* connect exit: res, tuple (family, saddr, sport, daddr, dport), fd, addr. */
std::vector<uint8_t> connect_x(uint16_t dport)
{
	test_record r(CONNECT_X);
	r.tid = 11;
	// Ports are stored low byte first: 0x40, 0x9c is 0x9c40, or 40000, and a dport of 443 (0x01bb)
	// becomes 0xbb, 0x01. Addresses keep their written order.
	std::vector<uint8_t> tuple = { 2, 127, 0, 0, 1, 0x40, 0x9c, 10, 0, 0, 2, (uint8_t)dport, (uint8_t)(dport >> 8) };
	std::vector<uint8_t> addr = { 2, 10, 0, 0, 2, (uint8_t)dport, (uint8_t)(dport >> 8) };
	r.s64(0).raw(tuple).s64(3).raw(addr);
	return r.build();
}

struct expr_case {
	const char *expr;
	// An index into the bytes and views of the test below, so the two orders must agree.
	int record; /* 0 openat ok, 1 openat failed, 2 getuid, 3 connect to 443 */
	bool want;
};

TEST(LibExpression, ATableOfExpressionsRecordsAndAnswers)
{
	// The flags are the event's own bits, where 0x4 is O_CREAT; the table asks for it both by name
	// and by number.
	std::vector<std::vector<uint8_t>> bytes = { openat_x(3, "/etc/hostname", 0x1), openat_x(-2, "/tmp/x", 0x4 | 0x2),
						    getuid_x(), connect_x(443) };
	// The views are filled only after every record is built, and the records stay in place while
	// the views are used.
	std::vector<record_view> views(bytes.size());
	for (size_t i = 0; i < bytes.size(); i++)
		ASSERT_EQ(parse_record(bytes[i].data(), bytes[i].size(), &views[i]), REC_OK) << i;
	process_info cat;
	cat.pid = 11;
	cat.ppid = 1;
	cat.comm = "cat";
	cat.exe = "/bin/cat";
	// Differs from the 1000 in the getuid record, so a uid answer shows whether it came from the
	// process or from the parameter.
	cat.uid = 0;
	// The last row tells the two precedences apart. On the successful openat, "openat or (getuid
	// and failed)" is true, while "(openat or getuid) and failed" would be false. In the failed
	// openat, which holds -2, res compares as -1 and errno as 2.
	std::vector<expr_case> cs = {
		{ "event = openat", 0, true },
		{ "event == openat", 2, false },
		{ "event = openat and name startswith \"/etc\"", 0, true },
		{ "event = openat and name startswith \"/etc\"", 1, false },
		{ "event in (getuid, openat)", 2, true },
		{ "event in (getuid, close)", 0, false },
		{ "not event = openat", 2, true },
		{ "failed", 1, true },
		{ "failed", 0, false },
		{ "not failed and event = openat", 0, true },
		{ "errno = ENOENT", 1, true },
		{ "errno = 2", 1, true },
		{ "errno = ENOENT", 0, false },
		{ "res = 3", 0, true },
		{ "res >= 3 and res < 4", 0, true },
		{ "res = -1", 1, true },
		{ "flags contains O_CREAT", 1, true },
		{ "flags contains O_CREAT", 0, false },
		{ "flags = O_RDONLY", 0, true },
		{ "flags = O_RDONLY", 1, false },
		{ "flags contains 0x4", 1, true },
		{ "name contains host", 0, true },
		{ "name != \"/etc/hostname\"", 0, false },
		{ "comm = cat and pid = 11 and ppid = 1 and uid = 0", 0, true },
		{ "exe startswith /bin", 0, true },
		{ "comm = cat", 2, false }, /* thread 12 is unknown */
		{ "uid = 1000", 2, true },  /* the process unknown: the parameter of that name */
		{ "tid = 12", 2, true },
		{ "dir = exit", 0, true },
		{ "tuple.dport = 443 and tuple.src = 127.0.0.1", 3, true },
		{ "tuple.sport = 40000", 3, true },
		{ "addr.port = 443 and addr.addr = 10.0.0.2", 3, true },
		{ "tuple.dport = 80", 3, false },
		{ "nosuchfield = 1", 0, false },
		{ "nosuchfield != 1", 0, false }, /* a field the event lacks: false */
		{ "(event = openat or event = getuid) and not (failed)", 1, false },
		{ "event = openat or event = getuid and failed", 0, true }, /* and binds tighter */
	};
	for (const expr_case &c : cs) {
		expr_error err;
		auto e = parse_expression(c.expr, &err);
		// Stops the test on a parse failure, since the expression is dereferenced below.
		ASSERT_NE(e, nullptr) << c.expr << ": " << err.message;
		expr_context ctx;
		ctx.view = &views[(size_t)c.record];
		// The getuid record runs without a process, so comm matches nothing there and uid falls
		// back to the event's parameter.
		ctx.proc = c.record == 2 ? nullptr : &cat;
		EXPECT_EQ(evaluate(*e, ctx), c.want) << c.expr << " on record " << c.record;
	}
}

TEST(LibExpression, ErrorsPointAtTheirColumn)
{
	// Columns count from 1, and says is only a fragment of the message.
	struct bad { const char *expr; size_t column; const char *says; };
	// Something missing at the end is reported one past the last character: "event = " has 8, so
	// column 9. An unclosed group or quote points back at its opening character, but an unclosed
	// list points at the end: "pid in (1, 2" has 12 characters, so column 13.
	std::vector<bad> cs = {
		{ "event = ", 9, "missing at the end" },
		{ "event = openat and", 19, "missing at the end" },
		{ "= openat", 1, "expected a field name" },
		{ "(event = openat", 1, "not closed" },
		{ "event = openat)", 15, "expected and, or or the end" },
		{ "name = \"/etc", 8, "quoted text is not closed" },
		{ "pid in 1, 2", 8, "expected '('" },
		{ "pid in (1, 2", 13, "not closed" },
		{ "event ~ openat", 7, "unexpected '~'" },
		{ "event = openat and and", 20, "expected a field name" },
	};
	for (const bad &b : cs) {
		expr_error err;
		EXPECT_EQ(parse_expression(b.expr, &err), nullptr) << b.expr;
		EXPECT_EQ(err.column, b.column) << b.expr << ": " << err.message;
		EXPECT_NE(err.message.find(b.says), std::string::npos) << b.expr << ": " << err.message;
	}
	expr_error err;
	parse_expression("event = ", &err);
	// The expression is indented by two, so the caret for column 9 stands after 2 + 8 = 10 spaces.
	EXPECT_EQ(describe_expr_error("event = ", err),
		  "column 9: a value is missing at the end\n  event = \n          ^");
}

TEST(LibExpression, TheEventsAnExpressionAloneSelects)
{
	// known says whether the expression by itself limits the events that can match; events is that
	// limit.
	struct sel_case { const char *expr; bool known; std::set<std::string> events; };
	// With "and", one limited side is enough, and two limited sides intersect: {read, write} and
	// {write} leave {write}. With "or", both sides must be limited and the sets are joined; "or
	// pid = 3" lets any event through, so nothing is known. A negated event gives no limit either.
	std::vector<sel_case> cs = {
		{ "event = openat", true, { "openat" } },
		{ "event = openat and name startswith \"/etc\"", true, { "openat" } },
		{ "event in (read, write) and fd = 3", true, { "read", "write" } },
		{ "event = openat or event = close", true, { "openat", "close" } },
		{ "event = openat or pid = 3", false, {} },
		{ "not event = openat", false, {} },
		{ "event in (read, write) and event = write", true, { "write" } },
		{ "pid = 1", false, {} },
	};
	for (const sel_case &c : cs) {
		expr_error err;
		auto e = parse_expression(c.expr, &err);
		ASSERT_NE(e, nullptr) << c.expr;
		std::set<std::string> got;
		EXPECT_EQ(events_required(*e, &got), c.known) << c.expr;
		// The set is compared only when the answer is known; after a false return its contents are
		// not relied on.
		if (c.known) {
			EXPECT_EQ(got, c.events) << c.expr;
		}
	}
}

} // namespace
