/*
 * ioctl requests of the common terminal, block-device, socket and file
 * families by name, as the arm64 (generic) numbering defines them.
 */
#include "format/file_format.h"

#include <string.h>

namespace orvik {

namespace {

// Maps an ioctl request number to its symbolic name by scanning a fixed table. The lookup cuts the
// 64-bit argument to the 32-bit command, compares it whole with each row and returns the name of
// the first match. Nothing is allocated or changed, and the names are string literals, so a result
// stays valid for the life of the program.
struct named_request {
	uint32_t code;
	const char *name;
};

// Some codes use only the low 16 bits, others also carry direction and argument size in the upper
// half, so rows need the full 32-bit value: 0x80081272 is BLKGETSIZE64, while plain 0x1272 has no
// row. Where Linux has two names for one number the table holds one; 0x541b is FIONREAD here,
// though it is TIOCINQ as well.
const named_request k_requests[] = {
	/* terminals */
	{ 0x5401, "TCGETS" }, { 0x5402, "TCSETS" }, { 0x5403, "TCSETSW" }, { 0x5404, "TCSETSF" },
	{ 0x5405, "TCGETA" }, { 0x5406, "TCSETA" }, { 0x5407, "TCSETAW" }, { 0x5408, "TCSETAF" },
	{ 0x5409, "TCSBRK" }, { 0x540a, "TCXONC" }, { 0x540b, "TCFLSH" }, { 0x540c, "TIOCEXCL" },
	{ 0x540d, "TIOCNXCL" }, { 0x540e, "TIOCSCTTY" }, { 0x540f, "TIOCGPGRP" }, { 0x5410, "TIOCSPGRP" },
	{ 0x5411, "TIOCOUTQ" }, { 0x5412, "TIOCSTI" }, { 0x5413, "TIOCGWINSZ" }, { 0x5414, "TIOCSWINSZ" },
	{ 0x5415, "TIOCMGET" }, { 0x5416, "TIOCMBIS" }, { 0x5417, "TIOCMBIC" }, { 0x5418, "TIOCMSET" },
	{ 0x541b, "FIONREAD" }, { 0x541c, "TIOCLINUX" }, { 0x541d, "TIOCCONS" }, { 0x5420, "TIOCPKT" },
	{ 0x5421, "FIONBIO" }, { 0x5422, "TIOCNOTTY" }, { 0x5423, "TIOCSETD" }, { 0x5424, "TIOCGETD" },
	{ 0x5425, "TCSBRKP" }, { 0x5427, "TIOCSBRK" }, { 0x5428, "TIOCCBRK" }, { 0x5429, "TIOCGSID" },
	{ 0x80045430, "TIOCGPTN" }, { 0x40045431, "TIOCSPTLCK" }, { 0x5441, "TIOCGPTPEER" },
	{ 0x5450, "FIONCLEX" }, { 0x5451, "FIOCLEX" }, { 0x5452, "FIOASYNC" }, { 0x5460, "FIOQSIZE" },
	/* block devices */
	{ 0x125d, "BLKROSET" }, { 0x125e, "BLKROGET" }, { 0x125f, "BLKRRPART" }, { 0x1260, "BLKGETSIZE" },
	{ 0x1261, "BLKFLSBUF" }, { 0x1262, "BLKRASET" }, { 0x1263, "BLKRAGET" }, { 0x1268, "BLKSSZGET" },
	{ 0x80081270, "BLKBSZGET" }, { 0x40081271, "BLKBSZSET" }, { 0x80081272, "BLKGETSIZE64" },
	{ 0x1277, "BLKDISCARD" }, { 0x1278, "BLKIOMIN" }, { 0x1279, "BLKIOOPT" }, { 0x127a, "BLKALIGNOFF" },
	{ 0x127b, "BLKPBSZGET" }, { 0x127f, "BLKZEROOUT" },
	/* sockets and interfaces */
	{ 0x8901, "FIOSETOWN" }, { 0x8902, "SIOCSPGRP" }, { 0x8903, "FIOGETOWN" }, { 0x8904, "SIOCGPGRP" },
	{ 0x8905, "SIOCATMARK" }, { 0x8906, "SIOCGSTAMP" }, { 0x8907, "SIOCGSTAMPNS" }, { 0x890b, "SIOCADDRT" },
	{ 0x890c, "SIOCDELRT" }, { 0x8910, "SIOCGIFNAME" }, { 0x8912, "SIOCGIFCONF" }, { 0x8913, "SIOCGIFFLAGS" },
	{ 0x8914, "SIOCSIFFLAGS" }, { 0x8915, "SIOCGIFADDR" }, { 0x8916, "SIOCSIFADDR" },
	{ 0x8917, "SIOCGIFDSTADDR" }, { 0x8919, "SIOCGIFBRDADDR" }, { 0x891b, "SIOCGIFNETMASK" },
	{ 0x8921, "SIOCGIFMTU" }, { 0x8922, "SIOCSIFMTU" }, { 0x8927, "SIOCGIFHWADDR" },
	{ 0x8933, "SIOCGIFINDEX" }, { 0x8942, "SIOCGIFTXQLEN" }, { 0x8946, "SIOCETHTOOL" },
	/* files */
	{ 0x80086601, "FS_IOC_GETFLAGS" }, { 0x40086602, "FS_IOC_SETFLAGS" }, { 0x40049409, "FICLONE" },
	{ 0xc0045877, "FIFREEZE" }, { 0xc0045878, "FITHAW" },
};

} // namespace

// Returns null for a request without a row, such as 0x5426, so the caller needs its own way to
// show the number. A sign-extended 0xffffffff80045430 still finds TIOCGPTN.
const char *ioctl_request_name(uint64_t request)
{
	/* The command is an unsigned int; the upper half is the caller's noise. */
	const uint32_t code = (uint32_t)request;
	// The order of rows matters only if a code is repeated: the earlier row wins and the later one
	// is never reached.
	for (const named_request &r : k_requests)
		if (r.code == code)
			return r.name;
	return nullptr;
}

} // namespace orvik
