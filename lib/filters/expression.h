/*
 * Filter expressions over events, as a person writes them after --filter:
 *
 *   event = openat and name startswith "/etc"
 *   comm = nginx and (failed or res > 1000)
 *   flags contains O_CREAT and not pid in (1, 2)
 *   tuple.dport = 443
 *
 * Fields: event, dir (enter or exit), pid, tid, ppid, comm, exe,
 * container, uid, res, errno (a number or a name: errno = ENOENT), failed,
 * cwd, fd.path and fd.type (from a descriptor source, when there is one),
 * and any parameter by its catalogue name; tuple.sport, tuple.dport,
 * tuple.src, tuple.dst and addr.port, addr.addr of the socket parameters.
 * Operators: = != < <= > >= contains startswith, in (a, b, ...); and, or,
 * not, parentheses. A bare field is true when it is set and not zero
 * ("failed"). Values: numbers (decimal, 0x hex, negative), "quoted text"
 * (with \" and \\), or a bare word (a name: openat, O_CREAT, ENOENT).
 * A number field compared with a name is compared by its value's name
 * (the flags' or the enumeration's), and "contains" on flags asks for one
 * flag. A field the event lacks makes its comparison false.
 *
 * Parse errors carry the column (1-based) of the expression where they are.
 */
#ifndef ORVIK_LIB_FILTERS_EXPRESSION_H
#define ORVIK_LIB_FILTERS_EXPRESSION_H

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "orvik/process_table.h"
#include "orvik/record.h"

namespace orvik {

enum expr_op : uint32_t { OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE, OP_CONTAINS, OP_STARTSWITH, OP_IN, OP_TRUE };
enum expr_kind : uint32_t { EX_AND, EX_OR, EX_NOT, EX_COMPARE };

struct expr_literal {
	bool is_number = false;
	int64_t number = 0;
	std::string text; /* the text as written (a number's digits too) */
};

struct expr_node {
	expr_kind kind = EX_COMPARE;
	std::unique_ptr<expr_node> left, right; /* right is null for not */
	std::string field;
	expr_op op = OP_TRUE;
	std::vector<expr_literal> values; /* one, or the list of in */
};

struct expr_error {
	size_t column = 0; /* 1-based */
	std::string message;
};

/* Parses text; null with *error filled on a mistake. */
std::unique_ptr<expr_node> parse_expression(const std::string &text, expr_error *error);

/* What a descriptor argument names, for fd.path and fd.type. */
struct fd_facts {
	std::string path; /* "/etc/hostname", "127.0.0.1:40000->127.0.0.1:8080", "pipe:[1234]" */
	std::string type; /* "file", "dir", "ipv4", "ipv6", "unix", "pipe", ... */
};
typedef bool (*fd_lookup)(void *ctx, int64_t pid, int64_t fd, fd_facts *out);

struct expr_context {
	const record_view *view = nullptr;
	const process_info *proc = nullptr; /* null when unknown */
	const std::string *thread_name = nullptr;
	fd_lookup fds = nullptr;
	void *fds_ctx = nullptr;
};

bool evaluate(const expr_node &e, const expr_context &c);

/* The events the expression can match when that is decided by "event"
 * comparisons alone (event = X, event in (...), and-ed with anything):
 * false when any event might match. */
bool events_required(const expr_node &e, std::set<std::string> *out);

/* The caret line under a parse error: "event == openat\n      ^ ...". */
std::string describe_expr_error(const std::string &text, const expr_error &error);

} // namespace orvik

#endif
