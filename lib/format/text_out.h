/*
 * The growable byte buffer the event forms are written into. A line is a
 * few dozen small pieces (a separator, a name, a number), so each append
 * is inline: a capacity check and a copy, no call into the string class
 * per piece. The caller's string receives the finished line in one copy.
 *
 * Internal to liborvik. A buffer belongs to one thread at a time.
 */
#ifndef ORVIK_LIB_TEXT_OUT_H
#define ORVIK_LIB_TEXT_OUT_H

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <string_view>

namespace orvik {

class text_out {
public:
	text_out() = default;
	text_out(const text_out &) = delete;
	text_out &operator=(const text_out &) = delete;
	~text_out() { free(buf_); }

	void append(const char *p, size_t n)
	{
		if (n == 0)
			return;
		if (n > cap_ - len_)
			grow(n);
		memcpy(buf_ + len_, p, n);
		len_ += n;
	}
	text_out &operator+=(char c)
	{
		if (len_ == cap_)
			grow(1);
		buf_[len_++] = c;
		return *this;
	}
	text_out &operator+=(const char *s)
	{
		append(s, strlen(s));
		return *this;
	}
	text_out &operator+=(std::string_view s)
	{
		append(s.data(), s.size());
		return *this;
	}
	text_out &operator+=(const std::string &s)
	{
		append(s.data(), s.size());
		return *this;
	}

	size_t size() const { return len_; }
	bool empty() const { return len_ == 0; }
	char back() const { return buf_[len_ - 1]; }
	char *data() { return buf_; }
	const char *data() const { return buf_; }
	char &operator[](size_t i) { return buf_[i]; }
	void clear() { len_ = 0; }
	/* Growing leaves the new bytes unset: for writers that fill them. */
	void resize(size_t n)
	{
		if (n > cap_)
			grow(n - len_);
		len_ = n;
	}
	std::string str() const { return std::string(buf_ ? buf_ : "", len_); }

private:
	void grow(size_t need)
	{
		size_t cap = cap_ ? 2 * cap_ : 256;
		while (cap - len_ < need)
			cap *= 2;
		char *b = static_cast<char *>(realloc(buf_, cap));
		if (!b)
			throw std::bad_alloc();
		buf_ = b;
		cap_ = cap;
	}

	char *buf_ = nullptr;
	size_t len_ = 0;
	size_t cap_ = 0;
};

} // namespace orvik

#endif
