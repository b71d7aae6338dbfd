/*
 * Invariants of the event catalogue and of the value-name and dynamic
 * tables, checked over every entry.
 *
 * The rules here hold for any catalogue (pairs, placeholders, parameter
 * slots); the flag sets are written as the range lists the record format
 * documents ("56 to 63, 102, 103") for the codes it documents. The content
 * as a whole is pinned to the schema version (schema_version_test.cpp).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ppm_events/catalogue_types.h"
#include "tables/event_catalogue.h"
#include "tables/value_names.h"

namespace {

using code_set = std::set<unsigned>;

/* "4 to 9, 20, 22 to 25" -> {4..9, 20, 22..25}. */
code_set code_list(const std::string &text)
{
	code_set out;
	size_t pos = 0;
	// An empty text skips the loop and gives an empty set. After the last item pos ends up beyond
	// the size, which ends the loop.
	while (pos < text.size()) {
		size_t end = text.find(", ", pos);
		if (end == std::string::npos)
			end = text.size();
		std::string item = text.substr(pos, end - pos);
		size_t to = item.find(" to ");
		// Without " to " the position is npos and substr takes the whole item. With "4 to 9" it is
		// 1, so the first number is "4" and the second starts at 1 + 4, past the separator.
		unsigned first = std::stoul(item.substr(0, to));
		unsigned last = to == std::string::npos ? first : std::stoul(item.substr(to + 4));
		EXPECT_LE(first, last) << item;
		for (unsigned c = first; c <= last; c++) {
			// A code given twice, alone or inside an overlapping range, fails the test, so that a
			// list cannot hide a slip by repeating itself.
			EXPECT_TRUE(out.insert(c).second) << "code listed twice: " << c;
		}
		pos = end + 2;
	}
	return out;
}

// Covers the base codes only; the opt-in pair after them is left out. The test is for an overlap,
// so a mask of several bits would collect codes carrying just one of them.
code_set codes_with_flag(plat_u32 bit)
{
	code_set out;
	for (unsigned c = 0; c < PPM_BASE_EVENT_COUNT; c++) {
		if (g_event_info[c].flags & bit)
			out.insert(c);
	}
	return out;
}

/* The codes in one set and not the other, for a readable failure. */
std::string set_difference(const code_set &got, const code_set &want)
{
	// Returns an empty string when the sets are equal, which is what callers compare with. For got
	// {1, 2} and want {2, 3} it returns "extra: 1; missing: 3".
	std::string extra, missing;
	for (unsigned c : got) {
		if (!want.count(c))
			extra += " " + std::to_string(c);
	}
	for (unsigned c : want) {
		if (!got.count(c))
			missing += " " + std::to_string(c);
	}
	if (extra.empty() && missing.empty())
		return "";
	return "extra:" + extra + "; missing:" + missing;
}

/* The flag bits whose code sets are plain lists. */
const std::vector<std::pair<plat_u32, const char *>> kFlagCodes = {
	{ EVF_CREATES_FD, "2, 3, 18, 19, 26, 27, 42, 43, 56 to 63, 102, 103, 124 to 127, 136 to 139, 246 to 249, 296, 297, 306, 307, 320, 321, 326, 327, 336 to 339, 362 to 369, 374 to 377, 388, 389, 392 to 399, 404 to 409" },
	{ EVF_DESTROYS_FD, "4, 5" },
	{ EVF_USES_FD, "4 to 9, 20 to 25, 28 to 37, 45, 47 to 49, 51 to 53, 55, 70, 71, 76, 86 to 91, 96, 97, 112 to 125, 150, 151, 160 to 163, 166, 167, 170, 171, 181, 188, 189, 236 to 243, 303, 305, 313, 317, 332, 333, 341, 343, 362 to 367, 373, 383, 385, 413, 417, 419" },
	{ EVF_READS_FD, "6, 7, 32 to 35, 52, 53, 55, 112, 113, 116, 117, 120, 121, 332, 333, 413" },
	{ EVF_WRITES_FD, "8, 9, 28 to 31, 48, 49, 51, 114, 115, 118, 119, 122, 123, 332, 333" },
	{ EVF_MODIFIES_STATE, "2 to 5, 12 to 16, 18 to 23, 26, 27, 30, 31, 34 to 37, 42, 43, 46 to 49, 51 to 53, 55 to 63, 94 to 97, 102, 103, 124 to 127, 136 to 139, 150, 151, 154 to 157, 172, 173, 182 to 186, 192 to 195, 198 to 201, 214 to 228, 230, 231, 244, 246 to 249, 256 to 260, 266, 267, 270, 272, 274, 275, 282, 283, 288, 289, 292, 293, 306, 307, 320, 321, 324, 326, 327, 330, 331, 334 to 339, 352 to 354, 356, 358, 360, 362 to 367, 374 to 377, 386 to 401, 404 to 409, 426, 427, 429, 430, 432, 434, 436, 438, 440, 442, 444, 446, 448, 451" },
	{ EVF_WAITS, "78 to 85, 134, 135, 254, 255" },
	{ 0x100, "146, 148, 149, 196, 228, 234, 244, 260, 270, 280, 286, 290" },
	{ 0x800, "322, 324, 402" },
	{ 0x1000, "0 to 13, 15, 16, 18 to 25, 27 to 37, 42, 43, 48, 49, 51 to 53, 55 to 59, 62 to 65, 70, 71, 78 to 81, 85 to 91, 96 to 146, 150, 151, 154, 155, 157 to 173, 183, 185, 188 to 195, 198 to 201, 214, 215, 217, 219, 221, 223, 225, 227, 228, 230, 231, 236 to 243, 248 to 257, 259, 262 to 265, 272, 276, 277, 282 to 285, 288, 289, 292 to 299, 306, 307, 326 to 333, 335, 374 to 377, 388 to 391, 396 to 399" },
};

/* The events the module writes: none of them may be marked superseded. */
code_set written_codes()
{
	// The system-call enter codes in this list, 22, 306 and 326, are among the five that the flag
	// test takes out of the superseded set. Adding another enter code here without exempting it
	// there would make the two expectations contradict each other.
	return code_list(
		"1, 5, 7, 9, 19, 21, 22, 23, 25, 31, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53, "
		"55, 65, 71, 87, 93, 95, 97, 113, 115, 117, 119, 121, 123, 129, 131, 133, 135, 137, 141, 143, "
		"145, 148, 149, 151, 152, 159, 161, 165, 167, 169, 171, 177, 181, 186, 189, 191, 193, 195, 199, 201, "
		"203, 205, 207, 209, 211, 213, 223, 232, 239, 241, 243, 244, 247, 251, 253, 255, 257, 263, 267, 275, "
		"285, 293, 295, 299, 303, 305, 306, 307, 311, 313, 317, 319, 321, 326, 327, 329, 331, 333, 335, 337, "
		"339, 341, 343, 345, 347, 349, 351, 353, 365, 367, 369, 371, 373, 377, 383, 385, 389, 391, 393, 395, "
		"397, 399, 401, 405, 407, 409, 411, 413, 417, 419, 421, 423, 425, 427, 429, 451, 453");
}

// Says which parameter types must point to a table. The catalogue is held to it in both
// directions: these types need one, and the others must have none.
bool takes_info(plat_u32 type)
{
	switch (type) {
	case VT_FLAGS8:
	case VT_FLAGS16:
	case VT_FLAGS32:
	case VT_ENUMFLAGS8:
	case VT_ENUMFLAGS16:
	case VT_ENUMFLAGS32:
	case VT_MODE:
	// The table behind this type is not a list of value names but an array of param_descriptor,
	// one for each form the parameter can take.
	case VT_DYNAMIC:
		return true;
	default:
		return false;
	}
}

// Also used on whole descriptors, so for an unused slot it covers every member and any padding at
// once. A length of 0 counts as all zero.
bool all_zero(const void *p, size_t n)
{
	const unsigned char *b = static_cast<const unsigned char *>(p);
	for (size_t i = 0; i < n; i++) {
		if (b[i] != 0)
			return false;
	}
	return true;
}

/* A char[32] name: NUL-terminated within the field and NUL-padded after. */
void expect_padded_name(const char (&name)[32], const std::string &where)
{
	// strnlen returns the full 32 when there is no terminator, so the next check catches a name
	// that fills its field. A failed ASSERT leaves only this helper, and the calling test goes on.
	size_t len = strnlen(name, sizeof(name));
	ASSERT_LT(len, sizeof(name)) << where << ": name not terminated";
	EXPECT_TRUE(all_zero(name + len, sizeof(name) - len)) << where << ": junk after the name";
}

// Expected outline of one value-name table. Besides the row count it fixes the first and last
// rows, so a table that was reordered at its ends or cut short is noticed without listing all its
// rows.
struct value_table_case {
	const char *name;
	const name_value *table;
	unsigned rows;  /* named rows, the closing row not counted */
	name_value first;
	name_value last;
};

const value_table_case kValueTables[] = {
	{ "anon_inode_fd_types", anon_inode_fd_types, 14, { "ANON_INODE_FD_TYPE_UNKNOWN", 0x0 }, { "ANON_INODE_FD_TYPE_PERF_EVENT", 0xd } },
	{ "finit_module_flags", finit_module_flags, 3, { "MODULE_INIT_IGNORE_MODVERSIONS", 0x1 }, { "MODULE_INIT_COMPRESSED_FILE", 0x4 } },
	{ "close_range_flags", close_range_flags, 2, { "CLOSE_RANGE_UNSHARE", 0x2 }, { "CLOSE_RANGE_CLOEXEC", 0x4 } },
	{ "delete_module_flags", delete_module_flags, 2, { "O_NONBLOCK", 0x2 }, { "O_TRUNC", 0x1 } },
	{ "bpf_commands", bpf_commands, 37, { "BPF_MAP_CREATE", 0x0 }, { "BPF_PROG_BIND_MAP", 0x23 } },
	{ "mknod_mode", mknod_mode, 17, { "S_IXOTH", 0x1 }, { "S_IFSOCK", 0xc000 } },
	{ "pidfd_open_flags", pidfd_open_flags, 1, { "PIDFD_NONBLOCK", 0x1 }, { "PIDFD_NONBLOCK", 0x1 } },
	{ "memfd_create_flags", memfd_create_flags, 3, { "MFD_CLOEXEC", 0x1 }, { "MFD_HUGETLB", 0x4 } },
	{ "keyctl_operations", keyctl_operations, 33, { "KEYCTL_GET_KEYRING_ID", 0x0 }, { "KEYCTL_WATCH_KEY", 0x20 } },
	{ "prctl_options", prctl_options, 23, { "PR_GET_DUMPABLE", 0x3 }, { "PR_CAP_AMBIENT", 0x2f } },
	{ "epoll_create1_flags", epoll_create1_flags, 1, { "EPOLL_CLOEXEC", 0x1 }, { "EPOLL_CLOEXEC", 0x1 } },
	{ "fsconfig_cmds", fsconfig_cmds, 8, { "FSCONFIG_SET_FLAG", 0x0 }, { "FSCONFIG_CMD_RECONFIGURE", 0x7 } },
	{ "mlock2_flags", mlock2_flags, 1, { "MLOCK_ONFAULT", 0x1 }, { "MLOCK_ONFAULT", 0x1 } },
	{ "mlockall_flags", mlockall_flags, 3, { "MCL_CURRENT", 0x1 }, { "MCL_ONFAULT", 0x4 } },
	{ "io_uring_register_opcodes", io_uring_register_opcodes, 22, { "IORING_REGISTER_BUFFERS", 0x0 }, { "IORING_UNREGISTER_RING_FDS", 0x15 } },
	{ "io_uring_enter_flags", io_uring_enter_flags, 4, { "IORING_ENTER_GETEVENTS", 0x1 }, { "IORING_ENTER_EXT_ARG", 0x8 } },
	{ "io_uring_setup_feats", io_uring_setup_feats, 11, { "IORING_FEAT_SINGLE_MMAP", 0x1 }, { "IORING_FEAT_RSRC_TAGS", 0x400 } },
	{ "io_uring_setup_flags", io_uring_setup_flags, 8, { "IORING_SETUP_IOPOLL", 0x1 }, { "IORING_SETUP_R_DISABLED", 0x80 } },
	{ "execveat_flags", execveat_flags, 2, { "AT_EMPTY_PATH", 0x1 }, { "AT_SYMLINK_NOFOLLOW", 0x2 } },
	{ "execve_flags", execve_flags, 4, { "EXE_WRITABLE", 0x1 }, { "EXE_LOWER_LAYER", 0x8 } },
	{ "openat2_flags", openat2_flags, 6, { "RESOLVE_BENEATH", 0x1 }, { "RESOLVE_CACHED", 0x20 } },
	{ "renameat2_flags", renameat2_flags, 3, { "RENAME_NOREPLACE", 0x1 }, { "RENAME_WHITEOUT", 0x4 } },
	{ "fchownat_flags", fchownat_flags, 2, { "AT_SYMLINK_NOFOLLOW", 0x400 }, { "AT_EMPTY_PATH", 0x1000 } },
	{ "chmod_mode", chmod_mode, 12, { "S_IXOTH", 0x1 }, { "S_ISUID", 0x800 } },
	{ "newfstatat_flags", newfstatat_flags, 3, { "AT_EMPTY_PATH", 0x1000 }, { "AT_SYMLINK_NOFOLLOW", 0x100 } },
	{ "linkat_flags", linkat_flags, 2, { "AT_SYMLINK_FOLLOW", 0x400 }, { "AT_EMPTY_PATH", 0x1000 } },
	{ "unlinkat_flags", unlinkat_flags, 1, { "AT_REMOVEDIR", 0x200 }, { "AT_REMOVEDIR", 0x200 } },
	{ "pf_flags", pf_flags, 8, { "PROTECTION_VIOLATION", 0x1 }, { "INSTRUCTION_FETCH", 0x80 } },
	{ "access_flags", access_flags, 4, { "F_OK", 0x0 }, { "X_OK", 0x1 } },
	{ "semctl_commands", semctl_commands, 13, { "IPC_STAT", 0x1 }, { "SETVAL", 0x1000 } },
	{ "semget_flags", semget_flags, 2, { "IPC_EXCL", 0x4000 }, { "IPC_CREAT", 0x2000 } },
	{ "semop_flags", semop_flags, 2, { "IPC_NOWAIT", 0x1 }, { "SEM_UNDO", 0x2 } },
	{ "quotactl_quota_fmts", quotactl_quota_fmts, 4, { "QFMT_NOT_USED", 0x1 }, { "QFMT_VFS_V1", 0x8 } },
	{ "quotactl_types", quotactl_types, 2, { "USRQUOTA", 0x1 }, { "GRPQUOTA", 0x2 } },
	{ "quotactl_cmds", quotactl_cmds, 15, { "Q_QUOTAON", 0x1 }, { "Q_XQUOTASYNC", 0x4000 } },
	{ "quotactl_dqi_flags", quotactl_dqi_flags, 2, { "DQF_NONE", 0x1 }, { "V1_DQF_RSQUASH", 0x2 } },
	{ "splice_flags", splice_flags, 4, { "SPLICE_F_MOVE", 0x1 }, { "SPLICE_F_GIFT", 0x8 } },
	{ "mmap_flags", mmap_flags, 15, { "MAP_SHARED", 0x1 }, { "MAP_LOCKED", 0x4000 } },
	{ "prot_flags", prot_flags, 8, { "PROT_READ", 0x1 }, { "PROT_NONE", 0x0 } },
	{ "ptrace_requests", ptrace_requests, 39, { "PTRACE_SINGLEBLOCK", 0x26 }, { "PTRACE_UNKNOWN", 0x0 } },
	{ "sockopt_options", sockopt_options, 54, { "SO_COOKIE", 0x35 }, { "UNKNOWN", 0x0 } },
	{ "sockopt_levels", sockopt_levels, 3, { "SOL_SOCKET", 0x1 }, { "UNKNOWN", 0x0 } },
	{ "fcntl_commands", fcntl_commands, 25, { "F_GETPIPE_SZ", 0x1d }, { "UNKNOWN", 0x0 } },
	{ "rlimit_resources", rlimit_resources, 17, { "RLIMIT_UNKNOWN", 0xff }, { "RLIMIT_CPU", 0x0 } },
	{ "shutdown_how", shutdown_how, 4, { "SHUT_UNKNOWN", 0xffff }, { "SHUT_RD", 0x0 } },
	{ "lseek_whence", lseek_whence, 3, { "SEEK_END", 0x2 }, { "SEEK_SET", 0x0 } },
	{ "umount_flags", umount_flags, 4, { "FORCE", 0x1 }, { "NOFOLLOW", 0x8 } },
	{ "mount_flags", mount_flags, 28, { "RDONLY", 0x1 }, { "NOUSER", 0x80000000 } },
	{ "poll_flags", poll_flags, 11, { "POLLIN", 0x1 }, { "POLLWRBAND", 0x400 } },
	{ "futex_operations", futex_operations, 15, { "FUTEX_CLOCK_REALTIME", 0x100 }, { "FUTEX_WAIT", 0x0 } },
	{ "clone_flags", clone_flags, 27, { "CLONE_FILES", 0x1 }, { "CLONE_CHILD_IN_PIDNS", 0x20000000 } },
	{ "flock_flags", flock_flags, 5, { "LOCK_SH", 0x1 }, { "LOCK_NONE", 0x0 } },
	{ "creat_flags", creat_flags, 2, { "FD_UPPER_LAYER_CREAT", 0x1 }, { "FD_LOWER_LAYER_CREAT", 0x2 } },
	{ "file_flags", file_flags, 19, { "O_LARGEFILE", 0x800 }, { "FD_LOWER_LAYER", 0x10000 } },
	{ "socket_families", socket_families, 40, { "AF_NFC", 0x27 }, { "AF_UNSPEC", 0x0 } },
};

// Counts up to the row whose name is null, so a table without that closing row would be read past
// its end. The value cannot serve as the end mark, because 0 is a real value in tables such as
// access_flags.
unsigned named_rows(const name_value *t)
{
	unsigned n = 0;
	while (t[n].name != nullptr)
		n++;
	return n;
}

} // namespace

// Goes by the name alone. The first test below proves that this agrees with the other signs of a
// placeholder, and the later tests rely on it.
bool is_placeholder(const event_descriptor &e)
{
	return strcmp(e.name, "NA") == 0;
}

/* The codes the record format documents the flag sets of. */
constexpr unsigned kDocumentedCodes = PPM_BASE_EVENT_COUNT;

TEST(Catalogue, PlaceholdersAreExactlyTheNaEntries)
{
	ASSERT_EQ(sizeof(g_event_info) / sizeof(g_event_info[0]), PPM_EVENT_COUNT);
	// An even count also keeps c ^ 1 inside the table: it flips the lowest bit, so 454 leads to
	// 455 and 455 back to 454.
	ASSERT_EQ(PPM_EVENT_COUNT % 2, 0u) << "codes come in pairs";
	for (unsigned c = 0; c < PPM_EVENT_COUNT; c++) {
		const event_descriptor &e = g_event_info[c];
		// Compared for equality with the name check, so it works both ways: an entry named NA must
		// have no category, no parameters and only the placeholder flag, and an entry of that
		// shape must be named NA.
		bool looks_like_placeholder = e.category == 0 && e.flags == EVF_PLACEHOLDER && e.nparams == 0;
		EXPECT_EQ(is_placeholder(e), looks_like_placeholder) << c << " " << e.name;
		// DROP_COUNTERS is a count and not a usable value, so the comparison is strict.
		EXPECT_LT(e.drop_counter, DROP_COUNTERS) << c;
		if (is_placeholder(e)) {
			EXPECT_EQ(e.drop_counter, DROP_NONE) << c;
			EXPECT_TRUE(all_zero(e.params, sizeof(e.params))) << c;
			/* A placeholder holds the unused code of a pair whose other
			 * code is an event. */
			EXPECT_FALSE(is_placeholder(g_event_info[c ^ 1])) << "pair of " << c << " is empty";
		}
		expect_padded_name(e.name, "event " + std::to_string(c));
		// Tighter than the field, which could hold 31 characters and a terminator.
		EXPECT_LE(strlen(e.name), 24u) << c;
	}
}

TEST(Catalogue, BothCodesOfAPairNameOneOperation)
{
	for (unsigned c = 0; c < PPM_EVENT_COUNT; c += 2) {
		const event_descriptor &enter = g_event_info[c];
		const event_descriptor &exit = g_event_info[c + 1];
		SCOPED_TRACE(testing::Message() << "codes " << c << "/" << c + 1 << " " << enter.name);
		if (is_placeholder(enter) || is_placeholder(exit)) {
			/* Events without a partner: on the even code, except the
			 * exit-only system calls behind a placeholder. */
			const event_descriptor &real = is_placeholder(enter) ? exit : enter;
			// A placeholder on the even code is allowed only when the odd code is a system call.
			// The opposite case, an event on the even code with a placeholder behind it, is
			// accepted for any category.
			if (is_placeholder(enter)) {
				EXPECT_EQ(real.category & CAT_SYSCALL, (plat_u32)CAT_SYSCALL) << "exit-only " << real.name;
			}
			// With a placeholder on one side there is no second name or category to compare.
			continue;
		}
		EXPECT_STREQ(enter.name, exit.name);
		EXPECT_EQ(enter.category, exit.category);
		// The categories are already known to be equal, so checking one of them for zero covers
		// both codes.
		EXPECT_NE(enter.category, 0u);
	}
}

TEST(Catalogue, FlagBitsCarriedByExactlyTheirCodes)
{
	// Removes codes that are not below kDocumentedCodes. The set is passed by value, so the
	// caller's copy stays whole, and erase returns the next element, which is why the loop header
	// does not advance.
	auto documented = [](code_set codes) {
		for (auto it = codes.begin(); it != codes.end();)
			it = *it < kDocumentedCodes ? std::next(it) : codes.erase(it);
		return codes;
	};
	for (const auto &row : kFlagCodes) {
		EXPECT_EQ(set_difference(documented(codes_with_flag(row.first)), code_list(row.second)), "")
			<< "flag 0x" << std::hex << row.first;
	}
	// The placeholder flag is compared with the name for all codes, the opt-in pair included,
	// whereas the lists above stop at the base codes.
	for (unsigned c = 0; c < PPM_EVENT_COUNT; c++)
		EXPECT_EQ((g_event_info[c].flags & EVF_PLACEHOLDER) != 0, is_placeholder(g_event_info[c])) << c;
	// Bit 0x400 lies within the allowed mask 0x1fff used further down, so that check alone would
	// not notice a base code carrying it.
	EXPECT_TRUE(codes_with_flag(0x400).empty());

	/* Superseded: every system-call enter event but five, some older exits
	 * and the older process-exit, scheduler and metadata events. */
	code_set superseded;
	// Steps by two because enter events sit on the even codes. Placeholders are passed over, since
	// the missing half of an exit-only call has nothing to supersede.
	for (unsigned c = 0; c < kDocumentedCodes; c += 2) {
		if ((g_event_info[c].category & CAT_SYSCALL) && !is_placeholder(g_event_info[c]))
			superseded.insert(c);
	}
	// The count returned by erase must be 1, which proves that each exception really was a
	// system-call enter event collected by the loop above.
	for (unsigned c : {2u, 22u, 58u, 306u, 326u})
		EXPECT_EQ(superseded.erase(c), 1u) << c;
	// Odd codes, so the loop over even ones cannot have added them; a failed insert would mean
	// that a code is already in the set.
	for (unsigned c : code_list("11, 13, 15, 27, 57, 85, 91, 99, 101, 103, 105, 107, 109, 111, 125, 155, "
				    "157, 173, 183, 185, 215, 217, 219, 221, 231, 249, 259, 283, 289, 297"))
		EXPECT_TRUE(superseded.insert(c).second) << c;
	// These are even codes, so a successful insert also shows that the loop did not collect them:
	// they are not in the system-call category.
	for (unsigned c : code_list("16, 146, 228, 260, 268, 270, 272"))
		EXPECT_TRUE(superseded.insert(c).second) << c;
	// Equality matters in both directions: a superseded event without the flag is reported as
	// missing, and one flagged by mistake as extra.
	EXPECT_EQ(set_difference(documented(codes_with_flag(EVF_SUPERSEDED)), superseded), "");

	/* No bit outside the known ones. */
	for (unsigned c = 0; c < PPM_EVENT_COUNT; c++)
		EXPECT_EQ(g_event_info[c].flags & ~0x1fffu, 0u) << c;

	/* What the module writes is never superseded. */
	for (unsigned c : written_codes())
		EXPECT_EQ(g_event_info[c].flags & EVF_SUPERSEDED, 0u) << c;

	EXPECT_EQ(g_event_info[152].flags, 0u);
	// Both bits must be set on 146. The mask leaves other flags out of the comparison, unlike the
	// check of 152, which allows none.
	EXPECT_EQ(g_event_info[146].flags & (0x100 | EVF_SUPERSEDED), 0x100u | EVF_SUPERSEDED);
}

/* The opt-in additions come after the base codes, in a pair of their own:
 * a placeholder on the even code, the complete generic exit on the odd. */
TEST(Catalogue, OptInAdditionsFollowTheBaseCodes)
{
	// The positions 454 and 455 used below follow from these two counts, so a change in either
	// stops the test here before the wrong entries are examined.
	ASSERT_EQ(PPM_BASE_EVENT_COUNT, 454u);
	ASSERT_EQ(PPM_EVENT_COUNT, 456u);
	const event_descriptor &na = g_event_info[454];
	EXPECT_STREQ(na.name, "NA");
	EXPECT_EQ(na.category, 0u);
	EXPECT_EQ(na.flags, (plat_u32)EVF_PLACEHOLDER);
	EXPECT_EQ(na.nparams, 0u);

	const event_descriptor &e = g_event_info[455];
	EXPECT_STREQ(e.name, "syscall_complete");
	EXPECT_EQ(e.category, (plat_u32)(CAT_OTHER | CAT_SYSCALL));
	EXPECT_EQ(e.flags, 0u);
	const std::pair<const char *, plat_u32> params[] = {
		{"ID", VT_SYSCALLID}, {"nativeID", VT_UINT16}, {"res", VT_ERRNO},
		{"arg0", VT_UINT64}, {"arg1", VT_UINT64}, {"arg2", VT_UINT64},
		{"arg3", VT_UINT64}, {"arg4", VT_UINT64}, {"arg5", VT_UINT64},
	};
	// Must hold before the loop, which indexes both the expected rows and the event's parameters
	// up to 9.
	ASSERT_EQ(e.nparams, 9u);
	for (unsigned i = 0; i < 9; i++) {
		EXPECT_STREQ(e.params[i].name, params[i].first) << i;
		EXPECT_EQ(e.params[i].type, params[i].second) << i;
		// The first three, ID, nativeID and res, print in decimal and the six raw arguments in
		// hexadecimal.
		EXPECT_EQ(e.params[i].fmt, i < 3 ? (plat_u32)FMT_DEC : (plat_u32)FMT_HEX) << i;
	}
}

TEST(Catalogue, ParameterCounts)
{
	// Pairs of event code and parameter count. They include events with no parameters, 39 and 41,
	// and the largest ones, with 30, 31 and 32.
	const std::pair<unsigned, unsigned> named[] = {
		{ 39, 0 }, { 41, 0 }, { 293, 31 }, { 331, 30 }, { 430, 32 },
		{ 45, 6 }, { 453, 6 }, { 223, 21 }, { 307, 7 }, { 22, 2 }, { 326, 5 },
	};
	for (const auto &[code, n] : named)
		EXPECT_EQ(g_event_info[code].nparams, n) << code;

	// The comparison is strict, so on a tie the lowest code stays. Ending at 430 therefore means
	// that no lower code has as many as its 32 parameters and no higher code has more.
	unsigned most = 0;
	for (unsigned c = 0; c < PPM_EVENT_COUNT; c++) {
		if (g_event_info[c].nparams > g_event_info[most].nparams)
			most = c;
	}
	EXPECT_EQ(most, 430u);
}

/* The types the fillers are checked against when compiled are the ones the
 * module writes by: both tables come from the same rows. */
TEST(Catalogue, TheCompilersTypesAreTheCatalogues)
{
	for (unsigned c = 0; c < PPM_EVENT_COUNT; c++) {
		ASSERT_EQ(catalogue_nparams(c), g_event_info[c].nparams) << "event " << c;
		// Runs over all slots and not just the used ones: past nparams the compile-time lookup
		// must answer VT_NONE, for instance for any slot of event 39, which has no parameters.
		for (unsigned i = 0; i < PPM_MAX_EVENT_PARAMS; i++)
			EXPECT_EQ(catalogue_param_type(c, i),
				  i < g_event_info[c].nparams ? g_event_info[c].params[i].type
							      : (plat_u32)VT_NONE)
				<< "event " << c << " param " << i;
	}
}

TEST(Catalogue, ParameterSlotsWellFormed)
{
	for (unsigned c = 0; c < PPM_EVENT_COUNT; c++) {
		const event_descriptor &e = g_event_info[c];
		// An assertion because the slots are walked next: a larger count would claim parameters
		// that the array has no room for.
		ASSERT_LE(e.nparams, PPM_MAX_EVENT_PARAMS) << c;
		for (unsigned i = 0; i < PPM_MAX_EVENT_PARAMS; i++) {
			const param_descriptor &p = e.params[i];
			std::string where = "event " + std::to_string(c) + " param " + std::to_string(i);
			// Unused slots must be entirely zero, so a parameter row left behind after lowering
			// nparams is caught here. They are skipped afterwards because an empty name and
			// VT_NONE would fail the checks for used slots.
			if (i >= e.nparams) {
				EXPECT_TRUE(all_zero(&p, sizeof(p))) << where << " beyond nparams";
				continue;
			}
			EXPECT_NE(p.name[0], '\0') << where;
			expect_padded_name(p.name, where);
			EXPECT_NE(p.type, (plat_u32)VT_NONE) << where;
			EXPECT_LE(p.type, (plat_u32)VT_MAX) << where;
			// FMT_NONE is accepted for any type; whether a format suits its type is not examined
			// here.
			EXPECT_TRUE(p.fmt == FMT_NONE || p.fmt == FMT_DEC || p.fmt == FMT_HEX || p.fmt == FMT_OCT)
				<< where;
		}
	}
}

TEST(Catalogue, InfoTablesExactlyOnFlagEnumModeAndDynamicParameters)
{
	// The addresses of the known tables. A parameter pointing to a value-name table that has no
	// row in kValueTables fails below, so a new table has to be listed there as well.
	std::set<const void *> value_tables;
	for (const auto &vt : kValueTables)
		value_tables.insert(vt.table);
	// Maps a dynamic table to its number of alternatives, which a parameter using it must repeat
	// in ninfo.
	const std::map<const void *, unsigned> dynamic_tables = {
		{ sockopt_dynamic_param, 5 },
		{ ptrace_dynamic_param, 2 },
		{ bpf_dynamic_param, 2 },
		{ keyctl_dynamic_param, 2 },
	};

	using dyn = std::tuple<unsigned, std::string, const void *>;
	std::set<dyn> found;
	for (unsigned c = 0; c < PPM_EVENT_COUNT; c++) {
		const event_descriptor &e = g_event_info[c];
		for (unsigned i = 0; i < e.nparams; i++) {
			const param_descriptor &p = e.params[i];
			std::string where = "event " + std::to_string(c) + " " + p.name;
			EXPECT_EQ(p.info != nullptr, takes_info(p.type)) << where;
			if (p.type == VT_DYNAMIC) {
				// The lookup has to succeed before its count is read, hence the ASSERT on the next
				// line: the end iterator must not be dereferenced.
				auto it = dynamic_tables.find(p.info);
				ASSERT_NE(it, dynamic_tables.end()) << where;
				EXPECT_EQ(p.ninfo, it->second) << where;
				found.emplace(c, p.name, p.info);
			} else {
				// Only dynamic tables carry a count. Value-name tables end with their closing row,
				// so ninfo stays 0 for them, as it does for parameters without a table.
				EXPECT_EQ(p.ninfo, 0u) << where;
				if (p.info != nullptr) {
					EXPECT_EQ(value_tables.count(p.info), 1u) << where << ": not a value-name table";
				}
			}
		}
	}
	// The complete list, so a new dynamic parameter needs a row here. For event 453 it starts at
	// arg2: the operation itself is a plain number, and it decides which form the four arguments
	// take.
	const std::set<dyn> expected = {
		{ 45, "val", sockopt_dynamic_param },
		{ 47, "val", sockopt_dynamic_param },
		{ 169, "addr", ptrace_dynamic_param },
		{ 169, "data", ptrace_dynamic_param },
		{ 297, "res_or_fd", bpf_dynamic_param },
		{ 453, "arg2", keyctl_dynamic_param },
		{ 453, "arg3", keyctl_dynamic_param },
		{ 453, "arg4", keyctl_dynamic_param },
		{ 453, "arg5", keyctl_dynamic_param },
	};
	EXPECT_EQ(found, expected);
}

TEST(ValueNames, EveryTableHasItsRowsAndTheClosingRow)
{
	std::set<std::string> seen;
	for (const auto &vt : kValueTables) {
		SCOPED_TRACE(vt.name);
		// Fails when a table is listed twice under one name, which would otherwise let the total
		// at the end come out right with a table missing.
		EXPECT_TRUE(seen.insert(vt.name).second);
		// An assertion, because the row count is used as an index below: rows is the closing row
		// and rows - 1 the last named one.
		ASSERT_EQ(named_rows(vt.table), vt.rows);
		// The closing row has value 0 besides its null name, so a loop that stops at either one
		// ends there at the latest.
		EXPECT_EQ(vt.table[vt.rows].value, 0u);
		EXPECT_STREQ(vt.table[0].name, vt.first.name);
		EXPECT_EQ(vt.table[0].value, vt.first.value);
		EXPECT_STREQ(vt.table[vt.rows - 1].name, vt.last.name);
		EXPECT_EQ(vt.table[vt.rows - 1].value, vt.last.value);
	}
	// Names are distinct by now, so this is the number of tables checked, and a row removed from
	// kValueTables is noticed.
	EXPECT_EQ(seen.size(), 55u);
}

TEST(ValueNames, SharedValuesAndNamedZeros)
{
	// Collects all names of a value in table order. A reader that takes the first match therefore
	// shows AF_ROUTE for 0x10, although AF_NETLINK has the same value, so the order of such rows
	// matters.
	auto names_of = [](const name_value *t, plat_u32 v) {
		std::vector<std::string> out;
		// Stops at the null name and not at value 0, so named zeros such as F_OK are found and the
		// closing row, whose value is also 0, is not.
		for (; t->name != nullptr; t++) {
			if (t->value == v)
				out.push_back(t->name);
		}
		return out;
	};
	using names = std::vector<std::string>;
	EXPECT_EQ(names_of(access_flags, 0), names{ "F_OK" });
	EXPECT_EQ(named_rows(access_flags), 4u);
	EXPECT_EQ(names_of(socket_families, 0x10), (names{ "AF_ROUTE", "AF_NETLINK" }));
	EXPECT_EQ(names_of(socket_families, 1), (names{ "AF_LOCAL", "AF_UNIX" }));
	EXPECT_EQ(names_of(bpf_commands, 0xa), (names{ "BPF_PROG_TEST_RUN", "BPF_PROG_RUN" }));
	// The same name appears twice because the table holds two identical rows, and both are
	// expected to stay.
	EXPECT_EQ(names_of(prctl_options, 0x21), (names{ "PR_MCE_KILL", "PR_MCE_KILL" }));
	EXPECT_EQ(names_of(shutdown_how, 0xffff), names{ "SHUT_UNKNOWN" });
	EXPECT_EQ(names_of(rlimit_resources, 0xff), names{ "RLIMIT_UNKNOWN" });
	EXPECT_EQ(names_of(file_flags, 0), names{ "O_NONE" });
	EXPECT_EQ(names_of(prot_flags, 0), names{ "PROT_NONE" });
	EXPECT_EQ(names_of(flock_flags, 0), names{ "LOCK_NONE" });
	EXPECT_EQ(names_of(mount_flags, 0x80000000u), names{ "NOUSER" });
}

TEST(ValueNames, DynamicTables)
{
	struct entry {
		plat_u32 type;
		plat_u32 fmt;
	};
	// The order of the alternatives is part of the format, because an event stores the index of
	// the one it used: for keyctl 0 is the signed number and 1 the string, as in the filler tests.
	const std::vector<std::tuple<const char *, const param_descriptor *, unsigned, std::vector<entry>>> cases = {
		{ "sockopt", sockopt_dynamic_param, SOCKOPT_DYNAMIC_PARAM_COUNT,
		  { { VT_BYTES, FMT_HEX }, { VT_ERRNO, FMT_DEC }, { VT_UINT32, FMT_DEC }, { VT_UINT64, FMT_DEC },
		    { VT_RELTIME, FMT_DEC } } },
		{ "ptrace", ptrace_dynamic_param, PTRACE_DYNAMIC_PARAM_COUNT,
		  { { VT_UINT64, FMT_HEX }, { VT_SIGNAL, FMT_DEC } } },
		{ "bpf", bpf_dynamic_param, BPF_DYNAMIC_PARAM_COUNT, { { VT_FD, FMT_DEC }, { VT_ERRNO, FMT_DEC } } },
		{ "keyctl", keyctl_dynamic_param, KEYCTL_DYNAMIC_PARAM_COUNT,
		  { { VT_INT64, FMT_DEC }, { VT_STRING, FMT_NONE } } },
	};
	for (const auto &[name, table, count, entries] : cases) {
		SCOPED_TRACE(name);
		// Compares the published count with the expected rows before the loop uses it as the bound
		// for both arrays.
		ASSERT_EQ(count, entries.size());
		for (unsigned i = 0; i < count; i++) {
			// An alternative has no name of its own and no table behind it: it supplies only the
			// type and format, while the name comes from the event's parameter.
			EXPECT_TRUE(all_zero(table[i].name, sizeof(table[i].name))) << i;
			EXPECT_EQ(table[i].type, entries[i].type) << i;
			EXPECT_EQ(table[i].fmt, entries[i].fmt) << i;
			EXPECT_EQ(table[i].info, nullptr) << i;
			EXPECT_EQ(table[i].ninfo, 0u) << i;
		}
	}
}
