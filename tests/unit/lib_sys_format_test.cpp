/*
 * Futex operations as orvik-capture shows them, and
 * the value-name tables of the process control, memory and administration
 * events through the generic forms.
 */
#include <gtest/gtest.h>

#include "format/sys_format.h"
#include "orvik/format.h"
#include "tables/event_abi.h"
#include "tables/value_names.h"

namespace {

// Builds a parameter by hand as the decoder would hand it to the formatter, so the text forms are
// tested without a record.
orvik::param_value number(const char *name, uint32_t type, uint32_t fmt, const name_value *names,
			  uint64_t v)
{
	orvik::param_value p = {};
	p.name = name;
	p.type = type;
	p.fmt = fmt;
	p.names = names;
	p.dyn_index = -1;
	p.cls = orvik::VAL_UNSIGNED;
	// Both views of the value carry the same bits, so the result does not depend on which one a
	// form reads.
	p.u = v;
	p.s = (int64_t)v;
	return p;
}

TEST(SysFormat, FutexOperationsKeepTheirCommand)
{
	// An operation is a command number plus flag bits: 0x189 is command 9 with 0x80 and 0x100. The
	// command must be matched as a number, not bit by bit, and 0 is a command with a name. An
	// unknown command falls back to hex.
	struct { uint64_t op; const char *text; } cases[] = {
		{0x80, "FUTEX_WAIT|FUTEX_PRIVATE_FLAG"},
		{0x0, "FUTEX_WAIT"},
		{0x81, "FUTEX_WAKE|FUTEX_PRIVATE_FLAG"},
		{0x189, "FUTEX_WAIT_BITSET|FUTEX_PRIVATE_FLAG|FUTEX_CLOCK_REALTIME"},
		{0x7, "FUTEX_UNLOCK_PI"},
		{0x8c, "FUTEX_CMP_REQUEUE_PI|FUTEX_PRIVATE_FLAG"},
		{0x0d, "0xd"},
	};
	const orvik::format_options opt;
	for (const auto &k : cases) {
		EXPECT_EQ(k.text, orvik::futex_op_text(k.op)) << k.op;
		// The generic flag form must give the same text as the direct function once it is handed
		// the futex table.
		EXPECT_EQ(k.text, orvik::value_text(number("op", VT_FLAGS16, FMT_HEX, futex_operations, k.op), opt));
	}
}

/* The new events' values through the generic enum and flag forms. */
TEST(SysFormat, ValueNamesOfTheNewEvents)
{
	const orvik::format_options opt;
	// The type decides how a value is read: 3 as an enum is the single name PTRACE_PEEKDATA, while
	// 3 as flags splits into two names. The flag values are the event's own, not the kernel's:
	// 0x8a is 0x2, 0x8 and 0x80.
	struct {
		const char *name;
		uint32_t type;
		const name_value *names;
		uint64_t v;
		const char *text;
	} cases[] = {
		{"option", VT_ENUMFLAGS32, prctl_options, 15, "PR_SET_NAME"},
		{"request", VT_ENUMFLAGS16, ptrace_requests, 3, "PTRACE_PEEKDATA"},
		{"prot", VT_FLAGS32, prot_flags, 0x3, "PROT_READ|PROT_WRITE"},
		{"flags", VT_FLAGS32, mmap_flags, 0x8a, "MAP_PRIVATE|MAP_ANONYMOUS|MAP_POPULATE"},
		{"flags", VT_FLAGS32, mount_flags, 0x6, "NOSUID|NODEV"},
		{"resource", VT_ENUMFLAGS8, rlimit_resources, 7, "RLIMIT_NOFILE"},
		{"cmd", VT_FLAGS16, semctl_commands, 0x1000, "SETVAL"},
	};
	for (const auto &k : cases)
		EXPECT_EQ(k.text, orvik::value_text(number(k.name, k.type, FMT_HEX, k.names, k.v), opt)) << k.name;
	// A signal gets its name from its type, with no name table given and in spite of the decimal
	// format.
	orvik::param_value sig = number("data", VT_SIGNAL, FMT_DEC, nullptr, 9);
	EXPECT_EQ("SIGKILL", orvik::value_text(sig, opt));
}

} // namespace
