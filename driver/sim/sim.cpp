/*
 * The simulated kernel behind platform.h.
 */
#include "sim.h"
#include "sim_net.h"
#include "sim_files.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Stands in for the kernel with in-memory state, so that the core can run in an ordinary process.
// Tests set the clock, CPU, current task, user pages and allocation failures through the sim
// functions, and the core sees them through the plat_ functions. Both sides share one machine
// object and the small g_hot record, without any locking. Call sim::reset() before a test: it
// restores the defaults and gives g_hot a current task.
struct user_page {
	bool readable = true;
	plat_u8 bytes[4096] = {};
};

struct machine {
	plat_u32 possible = 4;
	std::vector<bool> online = std::vector<bool>(4, true);
	plat_task default_task;
	std::vector<sim::log_line> log;
	int fail_countdown = 0;
	int allocations = 0;
	int user_reads = 0;
	std::set<void *> live;
	/* plat_ring_data_map's areas: where each reservation starts, its length. */
	std::map<void *, std::pair<void *, plat_size>> ring_maps;
	std::map<plat_uptr, std::unique_ptr<user_page>> pages;
	plat_size page_size = 4096; /* the kernel's page: 16384 on a 16 KiB kernel */
};

/* What the data path asks for on every event: plain data set up at load
 * time, apart from the machine object, so that reading it costs no guard of
 * a function's static (the recorder benchmark would count the simulation's
 * own look-ups otherwise). */
struct hot_state {
	plat_u64 now_ns;
	plat_u32 cpu;
	plat_task *current;
};
// The current task is null until sim::reset() or set_current_task() runs, and plat_current_pid()
// dereferences it unchecked.
hot_state g_hot = {1000000000ULL, 0, nullptr};

machine &m()
{
	static machine instance;
	return instance;
}

void *allocate(plat_size n, bool zero)
{
	machine &s = m();
	s.allocations++;
	if (s.fail_countdown > 0 && --s.fail_countdown == 0)
		return nullptr;
	void *p = nullptr;
	/* Page aligned, as vmalloc memory is. */
	if (posix_memalign(&p, s.page_size, n ? n : 1) != 0)
		return nullptr;
	if (zero)
		memset(p, 0, n);
	else
		memset(p, 0xa5, n);  /* garbage, as fresh kernel memory may hold */
	s.live.insert(p);
	return p;
}

void release(void *p)
{
	if (!p)
		return;
	machine &s = m();
	if (s.live.erase(p) != 1)
		abort();  /* a double or foreign free is a bug in the core */
	free(p);
}

/* printf with the kernel's %*ph hex dump; every other conversion is
 * handed to vsnprintf one at a time. */
std::string format(const char *fmt, va_list ap)
{
	std::string out;
	for (const char *p = fmt; *p;) {
		if (*p != '%') {
			out += *p++;
			continue;
		}
		if (p[1] == '%') {
			out += '%';
			p += 2;
			continue;
		}
		// This must be tested before the general parser, which does not accept a star and would
		// abort. It takes two arguments, the length and then the bytes: 3 bytes 1, 2, 255 become
		// "01 02 ff".
		if (strncmp(p, "%*ph", 4) == 0) {
			int n = va_arg(ap, int);
			const unsigned char *b = va_arg(ap, const unsigned char *);
			char hex[4];
			for (int i = 0; i < n; i++) {
				snprintf(hex, sizeof(hex), i ? " %02x" : "%02x", b[i]);
				out += hex;
			}
			p += 4;
			continue;
		}
		const char *q = p + 1;
		// strchr also matches the terminating NUL, so the test of *q keeps the scan from running
		// past the end of the format.
		while (*q && strchr("-+ #0123456789.", *q))
			q++;
		std::string length;
		while (*q && strchr("hlzjt", *q))
			length += *q++;
		char conv = *q ? *q++ : '\0';
		std::string spec(p, q);
		char buf[128];
		switch (conv) {
		case 'd': case 'i':
			// The length modifier selects the va_arg type; a wrong width would misread this
			// argument and those after it.
			if (length == "ll") snprintf(buf, sizeof(buf), spec.c_str(), va_arg(ap, long long));
			else if (length == "l") snprintf(buf, sizeof(buf), spec.c_str(), va_arg(ap, long));
			else snprintf(buf, sizeof(buf), spec.c_str(), va_arg(ap, int));
			break;
		case 'u': case 'x': case 'X': case 'o':
			if (length == "ll") snprintf(buf, sizeof(buf), spec.c_str(), va_arg(ap, unsigned long long));
			else if (length == "l") snprintf(buf, sizeof(buf), spec.c_str(), va_arg(ap, unsigned long));
			else snprintf(buf, sizeof(buf), spec.c_str(), va_arg(ap, unsigned int));
			break;
		case 'p':
			snprintf(buf, sizeof(buf), "%p", va_arg(ap, void *));
			break;
		case 'c':
			snprintf(buf, sizeof(buf), "%c", va_arg(ap, int));
			break;
		case 's':
			// Appended directly because a string may exceed buf; buf is then emptied so the shared
			// append below adds nothing.
			out += va_arg(ap, const char *);
			buf[0] = 0;
			break;
		default:
			abort();  /* a conversion the kernel glue would not expect either */
		}
		out += buf;
		p = q;
	}
	return out;
}

} // namespace

namespace sim {

void set_page_size(plat_size n) { m().page_size = n; }

void reset()
{
	machine &s = m();
	g_hot.now_ns = 1000000000ULL;
	s.possible = 4;
	s.online.assign(4, true);
	g_hot.cpu = 0;
	s.default_task = plat_task{};
	g_hot.current = &s.default_task;
	s.log.clear();
	s.fail_countdown = 0;
	s.allocations = 0;
	s.user_reads = 0;
	s.pages.clear();
	s.page_size = 4096;
	net_reset();
	reset_files();
}

void set_time(plat_u64 ns) { g_hot.now_ns = ns; }
void advance_time(plat_u64 ns) { g_hot.now_ns += ns; }

void set_possible_cpus(plat_u32 n)
{
	m().possible = n;
	m().online.assign(n, true);
}

void set_cpu_online(plat_u32 cpu, bool online)
{
	if (cpu < m().possible)
		m().online[cpu] = online;
}

void set_current_cpu(plat_u32 cpu) { g_hot.cpu = cpu; }
void set_current_task(plat_task *t) { g_hot.current = t ? t : &m().default_task; }
plat_task *default_task() { return &m().default_task; }

const std::vector<log_line> &log() { return m().log; }
void clear_log() { m().log.clear(); }

int log_count(const std::string &text)
{
	int n = 0;
	for (const log_line &l : m().log)
		if (l.text.find(text) != std::string::npos)
			n++;
	return n;
}

void fail_allocation(int nth) { m().fail_countdown = nth; }
int allocations_made() { return m().allocations; }
int user_reads() { return m().user_reads; }
int live_allocations() { return (int)m().live.size(); }

// Maps every page the range touches: address 0x1ffe with length 4 covers pages 0x1000 and 0x2000.
// A page already mapped keeps its bytes and changes only its readability; a new one starts zeroed.
void user_map(plat_uptr addr, plat_size len, bool readable)
{
	for (plat_uptr p = addr & ~4095UL; p < addr + len; p += 4096) {
		auto &page = m().pages[p];
		if (!page)
			page = std::make_unique<user_page>();
		page->readable = readable;
	}
}

void user_unmap(plat_uptr addr, plat_size len)
{
	for (plat_uptr p = addr & ~4095UL; p < addr + len; p += 4096)
		m().pages.erase(p);
}

// Ignores the readable flag, so a test can fill a page that the core's copies will fail on.
void user_write(plat_uptr addr, const void *src, plat_size len)
{
	const plat_u8 *b = static_cast<const plat_u8 *>(src);
	for (plat_size i = 0; i < len; i++) {
		auto it = m().pages.find((addr + i) & ~4095UL);
		if (it == m().pages.end())
			abort();  /* the test writes where it mapped nothing */
		it->second->bytes[(addr + i) & 4095] = b[i];
	}
}

void user_write_string(plat_uptr addr, const std::string &s)
{
	user_write(addr, s.c_str(), s.size() + 1);
}

} // namespace sim

extern "C" {

plat_u64 plat_time_real_ns(void) { return g_hot.now_ns; }
/* The simulation's events are stamped with its wall clock itself: the
 * module's counter calibration is checked on its own (event_clock.h). */
plat_u64 plat_event_clock_ns(void) { return g_hot.now_ns; }
plat_u32 plat_current_cpu(void) { return g_hot.cpu; }
plat_u32 plat_nr_cpu_ids(void) { return m().possible; }
plat_u32 plat_num_possible_cpus(void) { return m().possible; }
int plat_cpu_possible(plat_u32 cpu) { return cpu < m().possible; }
int plat_cpu_online(plat_u32 cpu) { return cpu < m().possible && m().online[cpu]; }

struct plat_task *plat_current(void) { return g_hot.current; }
plat_s32 plat_current_pid(void) { return g_hot.current->pid; }
plat_s32 plat_task_pid(const struct plat_task *t) { return t->pid; }
plat_s32 plat_task_tgid(const struct plat_task *t) { return t->tgid; }

void plat_log(int level, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	m().log.push_back({level, format(fmt, ap)});
	va_end(ap);
}

/* The same memory object mapped twice in one reserved area, as the kernel
 * maps the pages twice: bytes past size are the first ones again. */
plat_u8 *plat_ring_data_map(plat_size size, plat_size alias, void **backing)
{
	machine &s = m();
	s.allocations++;
	if (s.fail_countdown > 0 && --s.fail_countdown == 0)
		return nullptr;
	const plat_size host_page = (plat_size)sysconf(_SC_PAGESIZE);
	alias = (alias + host_page - 1) / host_page * host_page;
	if (!size || size % host_page)
		return nullptr;
	const int fd = memfd_create("orvik-sim-ring", MFD_CLOEXEC);
	if (fd < 0)
		return nullptr;
	plat_u8 *area = nullptr;
	void *base = MAP_FAILED;
	/* Aligned to the kernel's page, as vmalloc memory is (the reservation
	 * has a page more for it). */
	const plat_size reserved = size + alias + s.page_size;
	if (ftruncate(fd, (off_t)size) == 0) {
		base = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (base != MAP_FAILED) {
			const plat_uptr b = reinterpret_cast<plat_uptr>(base);
			area = reinterpret_cast<plat_u8 *>((b + s.page_size - 1) / s.page_size *
							   s.page_size);
			/* The object again and again until the alias is covered
			 * (an alias longer than the ring repeats it). */
			for (plat_size off = 0; area && off < size + alias; off += size) {
				const plat_size n = off + size <= size + alias ? size : size + alias - off;
				if (mmap(area + off, n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
					 fd, 0) == MAP_FAILED) {
					munmap(base, reserved);
					area = nullptr;
				}
			}
		}
	}
	close(fd);
	if (!area)
		return nullptr;
	memset(area, 0xa5, size); /* garbage, as fresh kernel memory may hold */
	s.live.insert(area);
	s.ring_maps[area] = {base, reserved};
	*backing = area;
	return area;
}

void plat_ring_data_unmap(plat_u8 *data, void *backing)
{
	if (!data)
		return;
	machine &s = m();
	auto it = s.ring_maps.find(backing);
	if (backing != data || it == s.ring_maps.end() || s.live.erase(backing) != 1)
		abort(); /* a double or foreign unmap is a bug in the core */
	munmap(it->second.first, it->second.second);
	s.ring_maps.erase(it);
}

void *plat_vmalloc(plat_size n) { return allocate(n, false); }
void *plat_vzalloc(plat_size n) { return allocate(n, true); }
void plat_vfree(void *p) { release(p); }
plat_size plat_page_size(void) { return m().page_size; }
void *plat_page_alloc(void) { return allocate(m().page_size, false); }
void plat_page_free(void *p) { release(p); }

plat_size plat_copy_from_user_nofault(void *dst, plat_uptr src, plat_size n)
{
	m().user_reads++;
	if (src >= sim::USER_LIMIT || n > sim::USER_LIMIT - src)
		return n;
	plat_u8 *d = static_cast<plat_u8 *>(dst);
	for (plat_size i = 0; i < n; i++) {
		auto it = m().pages.find((src + i) & ~4095UL);
		if (it == m().pages.end() || !it->second->readable)
			return n - i;
		d[i] = it->second->bytes[(src + i) & 4095];
	}
	return 0;
}

/* The kernel's object check it leaves out has no counterpart here. */
plat_size plat_copy_from_user_to_ring_nofault(void *dst, plat_uptr src, plat_size n)
{
	return plat_copy_from_user_nofault(dst, src, n);
}

plat_s64 plat_strncpy_from_user_nofault(char *dst, plat_uptr src, plat_size n)
{
	m().user_reads++;
	for (plat_size i = 0; i < n; i++) {
		if (src + i >= sim::USER_LIMIT)
			return -1;
		auto it = m().pages.find((src + i) & ~4095UL);
		if (it == m().pages.end() || !it->second->readable)
			return -1;
		dst[i] = (char)it->second->bytes[(src + i) & 4095];
		if (dst[i] == '\0')
			return (plat_s64)(i + 1);
	}
	return (plat_s64)n;
}

} // extern "C"
