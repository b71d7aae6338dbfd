/*
 * Filter expressions: a recursive-descent parser and a tree walk.
 */
#include "filters/expression.h"

#include <ctype.h>
#include <string.h>

#include "format/event_line.h"
#include "format/linux_names.h"
#include "orvik/decode.h"
#include "orvik/format.h"

namespace orvik {

namespace {

/* ---- tokens -------------------------------------------------------------- */

enum token_kind : uint32_t { TK_END, TK_WORD, TK_NUMBER, TK_STRING, TK_OP, TK_LPAREN, TK_RPAREN, TK_COMMA };

// The default kind is TK_END, so a token that was reset but not filled in, as after a lexing
// error, reads as the end of the input.
struct token {
	token_kind kind = TK_END;
	std::string text;
	int64_t number = 0;
	size_t column = 0;
};

// Holds a reference to the text, not a copy, so the string must outlive the lexer. i is the offset
// of the next unread byte.
struct lexer {
	const std::string &s;
	size_t i = 0;
	explicit lexer(const std::string &text) : s(text) {}
};

bool is_word_char(char c)
{
	return isalnum((unsigned char)c) || c == '_' || c == '.' || c == '/' || c == '-' || c == '%' || c == ':';
}

// Reads one token at lx->i and moves past it. The end of the text is a success with TK_END; false
// means an unclosed quote or a character that starts no token, with *err filled.
bool next_token(lexer *lx, token *t, expr_error *err)
{
	const std::string &s = lx->s;
	while (lx->i < s.size() && isspace((unsigned char)s[lx->i]))
		lx->i++;
	*t = token{};
	// Taken after the blanks and before the end test, so TK_END has a column too: for "pid =" it
	// is 6, one past the last character.
	t->column = lx->i + 1;
	if (lx->i >= s.size())
		return true;
	char c = s[lx->i];
	if (c == '(' || c == ')' || c == ',') {
		t->kind = c == '(' ? TK_LPAREN : c == ')' ? TK_RPAREN : TK_COMMA;
		t->text = std::string(1, c);
		lx->i++;
		return true;
	}
	// Two-character operators come before their one-character prefixes, since the first match
	// wins. With "<" ahead of "<=", the text "<= 5" would yield "<" and then a stray "=".
	static const char *const ops[] = { "!=", "<=", ">=", "==", "=", "<", ">" };
	for (const char *op : ops) {
		size_t n = strlen(op);
		if (s.compare(lx->i, n, op) == 0) {
			t->kind = TK_OP;
			// Both spellings of equality become "=", so the parser has a single form to test.
			t->text = !strcmp(op, "==") ? "=" : op;
			lx->i += n;
			return true;
		}
	}
	if (c == '"') {
		lx->i++;
		std::string out;
		while (lx->i < s.size() && s[lx->i] != '"') {
			// A backslash is dropped and the byte after it taken as it is, so \" does not end the
			// text and \n gives the letter n. A backslash as the very last byte is kept, and the
			// text then counts as unclosed.
			if (s[lx->i] == '\\' && lx->i + 1 < s.size())
				lx->i++;
			out += s[lx->i++];
		}
		if (lx->i >= s.size()) {
			err->column = t->column;
			err->message = "the quoted text is not closed";
			return false;
		}
		lx->i++;
		t->kind = TK_STRING;
		t->text = out;
		return true;
	}
	if (!is_word_char(c)) {
		err->column = t->column;
		err->message = std::string("unexpected '") + c + "'";
		return false;
	}
	size_t start = lx->i;
	while (lx->i < s.size() && is_word_char(s[lx->i]))
		lx->i++;
	t->text = s.substr(start, lx->i - start);
	/* A number: decimal, 0x hex, with a sign. */
	const char *p = t->text.c_str();
	char *end = nullptr;
	long long v = strtoll(p, &end, 0);
	if (*p && (isdigit((unsigned char)*p) || ((*p == '-' || *p == '+') && isdigit((unsigned char)p[1]))) && end && !*end) {
		t->kind = TK_NUMBER;
		t->number = v;
	} else {
		t->kind = TK_WORD;
	}
	return true;
}

/* ---- parser --------------------------------------------------------------- */

struct parser {
	// One token of lookahead: cur is the token not yet consumed, and it means nothing until the
	// first advance().
	lexer lx;
	token cur;
	expr_error *err;
	bool failed = false;
	parser(const std::string &s, expr_error *e) : lx(s), err(e) {}

	// Does nothing after a failure, so the lexer cannot overwrite the first error. A failed read
	// leaves cur as TK_END, which is why callers test failed and not just the kind.
	void advance()
	{
		if (!failed && !next_token(&lx, &cur, err))
			failed = true;
	}
	// Keeps the first error and ignores later ones. In "pid = ?" the lexer reports the '?', and
	// the complaint of parse_value about a missing value is then dropped. It returns false so that
	// a caller can return its result directly.
	bool fail(const token &at, const std::string &msg)
	{
		if (!failed) {
			err->column = at.column;
			err->message = msg;
		}
		failed = true;
		return false;
	}
	bool is_word(const char *w) const { return cur.kind == TK_WORD && cur.text == w; }
};

// Declared early because parentheses in parse_primary lead back to the lowest precedence level.
std::unique_ptr<expr_node> parse_or(parser *p);

// These words are refused as bare field names and bare values. A quoted "in" is still a value,
// because it arrives as TK_STRING.
bool is_keyword(const std::string &w)
{
	return w == "and" || w == "or" || w == "not" || w == "in" || w == "contains" || w == "startswith";
}

bool parse_value(parser *p, expr_literal *out)
{
	if (p->cur.kind == TK_NUMBER) {
		out->is_number = true;
		out->number = p->cur.number;
		// The digits are kept beside the number because a text field is compared with the text:
		// comm = 0x10 looks for the name "0x10", not "16".
		out->text = p->cur.text;
	} else if (p->cur.kind == TK_STRING || (p->cur.kind == TK_WORD && !is_keyword(p->cur.text))) {
		out->text = p->cur.text;
	} else {
		return p->fail(p->cur, p->cur.kind == TK_END ? "a value is missing at the end"
							       : "expected a value, not '" + p->cur.text + "'");
	}
	p->advance();
	// Reading the token after the value can fail as well, and that must fail the value too.
	return !p->failed;
}

// Parses a parenthesised expression, or a field with an optional operator and its values. On
// success cur is the first token after it; null means that the error is already recorded.
std::unique_ptr<expr_node> parse_primary(parser *p)
{
	if (p->failed)
		return nullptr;
	if (p->cur.kind == TK_LPAREN) {
		// Copied because advance() overwrites cur. When the input ends too early, the error points
		// at the parenthesis left open and not at the end of the text.
		token open = p->cur;
		p->advance();
		auto e = parse_or(p);
		if (!e)
			return nullptr;
		if (p->cur.kind != TK_RPAREN) {
			p->fail(p->cur.kind == TK_END ? open : p->cur,
				p->cur.kind == TK_END ? "this parenthesis is not closed" : "expected ')', not '" + p->cur.text + "'");
			return nullptr;
		}
		p->advance();
		return e;
	}
	if (p->cur.kind != TK_WORD || is_keyword(p->cur.text)) {
		p->fail(p->cur, p->cur.kind == TK_END ? "an expression is missing at the end"
						      : "expected a field name, not '" + p->cur.text + "'");
		return nullptr;
	}
	auto e = std::make_unique<expr_node>();
	e->kind = EX_COMPARE;
	e->field = p->cur.text;
	p->advance();
	if (p->failed)
		return nullptr;
	if (p->cur.kind == TK_OP) {
		const std::string &o = p->cur.text;
		// The last branch can only be ">=", since the lexer has turned "==" into "=" and the other
		// operators are tested before it.
		e->op = o == "=" ? OP_EQ : o == "!=" ? OP_NE : o == "<" ? OP_LT : o == "<=" ? OP_LE : o == ">" ? OP_GT : OP_GE;
	} else if (p->is_word("contains")) {
		e->op = OP_CONTAINS;
	} else if (p->is_word("startswith")) {
		e->op = OP_STARTSWITH;
	} else if (p->is_word("in")) {
		e->op = OP_IN;
	} else {
		e->op = OP_TRUE; /* a bare field */
		return e;
	}
	p->advance();
	if (e->op != OP_IN) {
		expr_literal v;
		if (!parse_value(p, &v))
			return nullptr;
		// Every operator other than a bare field stores at least one value, and evaluate relies on
		// this when it reads values[0].
		e->values.push_back(v);
		return e;
	}
	if (p->cur.kind != TK_LPAREN) {
		p->fail(p->cur, "expected '(' after in");
		return nullptr;
	}
	p->advance();
	// A value is required on each round, so both "in ()" and a trailing comma as in "in (1,)" are
	// errors.
	for (;;) {
		expr_literal v;
		if (!parse_value(p, &v))
			return nullptr;
		e->values.push_back(v);
		if (p->cur.kind == TK_COMMA) {
			p->advance();
			continue;
		}
		if (p->cur.kind == TK_RPAREN) {
			p->advance();
			return e;
		}
		p->fail(p->cur, p->cur.kind == TK_END ? "the list of in is not closed" : "expected ',' or ')' in the list");
		return nullptr;
	}
}

// Binds tighter than "and", but takes in a whole comparison: "not pid in (1, 2) and failed" is
// (not (pid in (1, 2))) and failed. Calling itself allows "not not failed".
std::unique_ptr<expr_node> parse_not(parser *p)
{
	if (p->is_word("not")) {
		p->advance();
		auto inner = parse_not(p);
		if (!inner)
			return nullptr;
		auto e = std::make_unique<expr_node>();
		e->kind = EX_NOT;
		e->left = std::move(inner);
		return e;
	}
	return parse_primary(p);
}

/* A chain of one operator: next (word next)*, left to right. */
std::unique_ptr<expr_node> parse_chain(parser *p, const char *word, expr_kind kind,
				       std::unique_ptr<expr_node> (*next)(parser *))
{
	auto left = next(p);
	while (left && p->is_word(word)) {
		p->advance();
		auto right = next(p);
		if (!right)
			return nullptr;
		auto e = std::make_unique<expr_node>();
		e->kind = kind;
		e->left = std::move(left);
		e->right = std::move(right);
		// The tree so far becomes the left child of the next node, so "a or b or c" is ((a or b)
		// or c). evaluate then tests the operands in the order written.
		left = std::move(e);
	}
	return left;
}

std::unique_ptr<expr_node> parse_and(parser *p)
{
	return parse_chain(p, "and", EX_AND, parse_not);
}

// The operands of "or" are whole "and" chains, so "a or b and c" is a or (b and c).
std::unique_ptr<expr_node> parse_or(parser *p)
{
	return parse_chain(p, "or", EX_OR, parse_and);
}

/* ---- evaluation ------------------------------------------------------------ */

struct field_value {
	// NONE means that the event has no such field, which is not the same as zero or an empty text:
	// evaluate makes every comparison with it false, != included.
	enum { NONE, NUMBER, TEXT } kind = NONE;
	int64_t number = 0;
	std::string text;
	const name_value *names = nullptr; /* a number with named values */
	bool is_flags = false;
};

field_value number(int64_t n)
{
	field_value v;
	v.kind = field_value::NUMBER;
	v.number = n;
	return v;
}

field_value text(std::string s)
{
	field_value v;
	v.kind = field_value::TEXT;
	v.text = std::move(s);
	return v;
}

// Reads 16 bytes from a whatever the family, so the caller's buffer must have that many.
std::string address_text(uint8_t family, const uint8_t *a)
{
	sockaddr_value sa{};
	sa.family = family;
	memcpy(sa.addr, a, 16);
	std::string s = sockaddr_text(sa);
	/* Without the port (sockaddr_text ends in ":0"). */
	size_t colon = s.rfind(':');
	// Cutting at the last colon leaves the colons of an IPv6 address alone: "[::1]:0" becomes
	// "[::1]", and the brackets go next.
	if (colon != std::string::npos)
		s = s.substr(0, colon);
	if (s.size() > 2 && s.front() == '[' && s.back() == ']')
		s = s.substr(1, s.size() - 2);
	return s;
}

field_value param_field(const record_view &v, const std::string &name)
{
	std::string base = name, sub;
	// The first dot splits the name: "tuple.dport" looks up the parameter tuple and then its part
	// dport. A part asked of anything but a block gives NONE.
	size_t dot = name.find('.');
	if (dot != std::string::npos) {
		base = name.substr(0, dot);
		sub = name.substr(dot + 1);
	}
	int i = param_index(v, base.c_str());
	if (i < 0)
		return {};
	param_value p = decode_param(v, (uint32_t)i);
	if (!sub.empty()) {
		if (p.cls != VAL_BLOCK)
			return {};
		socktuple_value t;
		sockaddr_value a;
		// The tuple decoder is tried first, and a block it accepts offers only the tuple parts:
		// asking it for "port" or "addr" gives NONE.
		if (decode_socktuple(p.data, p.len, &t)) {
			if (sub == "sport")
				return number(t.sport);
			if (sub == "dport")
				return number(t.dport);
			if (sub == "src")
				return text(t.family == FAMILY_UNIX ? t.path : address_text(t.family, t.saddr));
			if (sub == "dst")
				return text(t.family == FAMILY_UNIX ? t.path : address_text(t.family, t.daddr));
		} else if (decode_sockaddr(p.data, p.len, &a)) {
			if (sub == "port")
				return number(a.port);
			if (sub == "addr")
				return text(a.family == FAMILY_UNIX ? a.path : address_text(a.family, a.addr));
		}
		return {};
	}
	switch (p.cls) {
	case VAL_SIGNED: {
		field_value f = number(p.s);
		f.names = p.names;
		f.is_flags = p.names && p.type >= VT_FLAGS8 && p.type <= VT_FLAGS32;
		return f;
	}
	case VAL_UNSIGNED: {
		field_value f = number((int64_t)p.u);
		f.names = p.names;
		f.is_flags = p.names && p.type >= VT_FLAGS8 && p.type <= VT_FLAGS32;
		return f;
	}
	case VAL_STRING:
	case VAL_BLOCK:
		// Built from the length, so zero bytes inside a block are kept and "contains" can search
		// beyond them.
		return text(std::string(reinterpret_cast<const char *>(p.data), p.len));
	default:
		return {};
	}
}

int64_t descriptor_arg(const record_view &v)
{
	int i = param_index(v, "fd");
	if (i < 0)
		return -1;
	param_value p = decode_param(v, (uint32_t)i);
	return p.cls == VAL_SIGNED ? p.s : p.cls == VAL_UNSIGNED ? (int64_t)p.u : -1;
}

// Built-in names are tested before the event's parameters, so they hide a parameter of the same
// name. The exceptions are pid and uid, which fall through to param_field when the process or its
// uid is unknown.
field_value field_of(const std::string &f, const expr_context &c)
{
	const record_view &v = *c.view;
	const process_info *p = c.proc;
	if (f == "event")
		return text(event_shown_name(v));
	if (f == "dir")
		return text(is_exit_event(v.hdr.event_type) ? "exit" : "enter");
	if (f == "tid")
		return number((int64_t)v.hdr.thread_id);
	if (f == "pid" && p)
		return number(p->pid);
	if (f == "ppid")
		return p ? number(p->ppid) : field_value{};
	if (f == "comm")
		return c.thread_name ? text(*c.thread_name) : p ? text(p->comm) : field_value{};
	if (f == "exe")
		return p ? text(p->exe) : field_value{};
	if (f == "container")
		return p ? text(p->container) : field_value{};
	if (f == "cwd")
		return p ? text(p->cwd) : field_value{};
	if (f == "uid" && p && p->uid >= 0)
		return number(p->uid);
	if (f == "res" || f == "errno" || f == "failed") {
		event_result r = result_of(v);
		// An event without a result counts as not failed, so "failed = false" accepts it, while
		// comparisons of res and errno are false for it.
		if (!r.present)
			return f == "failed" ? number(0) : field_value{};
		if (f == "failed")
			return number(r.is_error);
		if (f == "errno") {
			if (!r.is_error)
				return number(0);
			field_value e = number(r.error);
			return e;
		}
		// An error shows as -1 in res whatever its code; the code itself is in errno.
		if (r.is_error)
			return number(-1);
		return r.value.cls == VAL_SIGNED ? number(r.value.s) : number((int64_t)r.value.u);
	}
	if (f == "fd.path" || f == "fd.type") {
		fd_facts facts;
		int64_t fd = descriptor_arg(v);
		if (!c.fds || !p || fd < 0 || !c.fds(c.fds_ctx, p->pid, fd, &facts))
			return {};
		return text(f == "fd.path" ? facts.path : facts.type);
	}
	return param_field(v, f);
}

/* A number field's name for a comparison with a word. */
std::string name_of(const std::string &field, const field_value &v)
{
	if (field == "errno") {
		const char *n = errno_name(-v.number);
		return n ? n : "";
	}
	if (!v.names)
		return "";
	if (v.is_flags)
		return flags_text(v.names, (uint64_t)v.number);
	const char *n = enum_name(v.names, (uint64_t)v.number);
	return n ? n : "";
}

bool has_flag(const std::string &flags, const std::string &one)
{
	// Compares whole names between the bars, so O_CREAT is not found inside a longer name. For
	// "A|B" the pieces start at 0 and 2, then i becomes 4 and passes the size of 3, which ends the
	// loop.
	size_t i = 0;
	while (i <= flags.size()) {
		size_t j = flags.find('|', i);
		if (j == std::string::npos)
			j = flags.size();
		if (flags.compare(i, j - i, one) == 0)
			return true;
		i = j + 1;
	}
	return false;
}

template <typename T> bool ordered(expr_op op, const T &a, const T &b)
{
	switch (op) {
	case OP_EQ: return a == b;
	case OP_NE: return a != b;
	case OP_LT: return a < b;
	case OP_LE: return a <= b;
	case OP_GT: return a > b;
	case OP_GE: return a >= b;
	default: return false;
	}
}

// The operator is passed apart from e.op because a list is tested value by value with OP_EQ while
// e.op is OP_IN.
bool compare_one(const expr_node &e, const field_value &f, const expr_literal &lit, expr_op op)
{
	if (f.kind == field_value::NUMBER) {
		if (lit.is_number) {
			if (op == OP_CONTAINS) /* flags contains 0x40 */
				return (f.number & lit.number) == lit.number;
			return op == OP_STARTSWITH ? false : ordered(op, f.number, lit.number);
		}
		const std::string n = name_of(e.field, f);
		if (op == OP_CONTAINS)
			return f.is_flags ? has_flag(n, lit.text) : n.find(lit.text) != std::string::npos;
		if (op == OP_STARTSWITH)
			return n.compare(0, lit.text.size(), lit.text) == 0;
		if (op == OP_EQ || op == OP_NE) {
			/* "true"/"false" for the booleans. */
			if (lit.text == "true" || lit.text == "false")
				return ordered(op, f.number != 0, lit.text == "true");
			// A value without a name gives an empty n, so "=" with a word is false and "!=" is
			// true. Ordering a number against a word, as in res < abc, is false.
			return ordered(op, n, lit.text);
		}
		return false;
	}
	if (f.kind == field_value::TEXT) {
		if (op == OP_CONTAINS)
			return f.text.find(lit.text) != std::string::npos;
		if (op == OP_STARTSWITH)
			return f.text.compare(0, lit.text.size(), lit.text) == 0;
		return ordered(op, f.text, lit.text);
	}
	return false;
}

} // namespace

std::unique_ptr<expr_node> parse_expression(const std::string &s, expr_error *error)
{
	parser p(s, error);
	p.advance();
	if (p.failed)
		return nullptr;
	auto e = parse_or(&p);
	// The tree alone does not prove success: in "(pid) ?" the read after ")" fails once the tree
	// is built, and only the flag shows it.
	if (!e || p.failed)
		return nullptr;
	if (p.cur.kind != TK_END) {
		p.fail(p.cur, p.cur.kind == TK_OP ? "expected and, or or the end, not '" + p.cur.text + "'"
						  : "expected and, or or the end, not '" + p.cur.text + "'");
		return nullptr;
	}
	return e;
}

bool evaluate(const expr_node &e, const expr_context &c)
{
	switch (e.kind) {
	case EX_AND:
		return evaluate(*e.left, c) && evaluate(*e.right, c);
	case EX_OR:
		return evaluate(*e.left, c) || evaluate(*e.right, c);
	case EX_NOT:
		return !evaluate(*e.left, c);
	case EX_COMPARE:
		break;
	}
	field_value f = field_of(e.field, c);
	if (e.op == OP_TRUE)
		return f.kind == field_value::NUMBER ? f.number != 0 : f.kind == field_value::TEXT && !f.text.empty();
	// Only this comparison becomes false, so "not tuple.dport = 443" is true for an event without
	// a tuple, while "tuple.dport != 443" is false.
	if (f.kind == field_value::NONE)
		return false;
	if (e.op == OP_IN) {
		for (const expr_literal &lit : e.values)
			if (compare_one(e, f, lit, OP_EQ))
				return true;
		return false;
	}
	return compare_one(e, f, e.values[0], e.op);
}

// When true, *out holds every event name that can match, and an empty set means that none can.
// When false, *out is left as it was.
bool events_required(const expr_node &e, std::set<std::string> *out)
{
	switch (e.kind) {
	case EX_AND: {
		std::set<std::string> a, b;
		bool ka = events_required(*e.left, &a), kb = events_required(*e.right, &b);
		if (ka && kb) {
			// Both sides must hold, so only names in both sets remain: event in (open, close) and
			// event = open leaves open.
			out->clear();
			for (const std::string &x : a)
				if (b.count(x))
					out->insert(x);
			return true;
		}
		// One side that names its events is enough, since the other can only narrow the match:
		// comm = nginx and event = openat gives openat.
		if (ka || kb) {
			*out = ka ? a : b;
			return true;
		}
		return false;
	}
	case EX_OR: {
		std::set<std::string> a, b;
		// A side open to any event makes the whole "or" open, so both must be decided before the
		// sets are joined.
		if (!events_required(*e.left, &a) || !events_required(*e.right, &b))
			return false;
		*out = a;
		out->insert(b.begin(), b.end());
		return true;
	}
	case EX_NOT:
		// Negation may match any event outside a set, which a list of names cannot express.
		return false;
	case EX_COMPARE:
		break;
	}
	if (e.field != "event" || (e.op != OP_EQ && e.op != OP_IN))
		return false;
	out->clear();
	for (const expr_literal &v : e.values)
		out->insert(v.text);
	return true;
}

std::string describe_expr_error(const std::string &text, const expr_error &error)
{
	// Column 7 gives six spaces, which puts the caret under the seventh character because the text
	// and the caret line share the same indent. The test keeps a column of 0 from wrapping around
	// to a huge count.
	std::string caret(error.column > 0 ? error.column - 1 : 0, ' ');
	return "column " + std::to_string(error.column) + ": " + error.message + "\n  " + text + "\n  " + caret + "^";
}

} // namespace orvik
