/*
 * Descriptor texts.
 */
#include "descriptors.h"

#include "orvik/format.h"

// Turns descriptor table entries into text for event lines and the filter expression. Both
// callbacks look up with fd_of and word the result through fd_text_of, so fd.path is the text that
// -y shows. Their ctx differs: an fd_view for fd_view_text, the fd_table itself for
// fd_lookup_of_table.
std::string fd_text_of(const orvik::fd_info &f)
{
	switch (f.kind) {
	case orvik::FDK_FILE:
		return f.path;
	case orvik::FDK_SOCKET: {
		const char *proto = f.tuple.family == orvik::FAMILY_UNIX ? "UNIX"
				    : f.sock_type == 1			 ? "TCP"
				    : f.sock_type == 2			 ? "UDP"
									 : "socket";
		if (!f.has_tuple) {
			/* Not connected yet: what it is, when the socket call
			 * said (a socket from /proc shows its link). */
			if (!f.path.empty())
				return f.path;
			return f.tuple.family ? proto : "socket";
		}
		return std::string(proto) + " " + orvik::socktuple_text(f.tuple);
	}
	case orvik::FDK_PIPE:
		return f.ino ? "pipe:[" + std::to_string(f.ino) + "]" : "pipe";
	case orvik::FDK_MEMFD:
		// A path that starts with "/memfd" is kept; a bare name "x" becomes "memfd:x".
		return f.path.compare(0, 6, "/memfd") == 0 ? f.path : "memfd:" + f.path;
	default:
		return !f.path.empty() ? f.path : orvik::fd_type_name(f);
	}
}

std::string fd_view_text(void *ctx, int64_t fd)
{
	fd_view *v = static_cast<fd_view *>(ctx);
	if (!v->table || v->pid < 0)
		return "";
	const orvik::fd_info *f = orvik::fd_of(v->table, v->pid, fd);
	return f ? fd_text_of(*f) : "";
}

bool fd_lookup_of_table(void *ctx, int64_t pid, int64_t fd, orvik::fd_facts *out)
{
	const orvik::fd_info *f = orvik::fd_of(static_cast<orvik::fd_table *>(ctx), pid, fd);
	if (!f)
		return false;
	out->path = fd_text_of(*f);
	out->type = orvik::fd_type_name(*f);
	return true;
}
