/*
 * liborvik against the module's own core on the simulated machine: the
 * library opens the simulated devices through its table of operations,
 * maps them, steers the consumer with the control commands, and reads and
 * decodes what the probes record. The ring contents here are written by
 * the real recorder, not by the test.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices_fixture.h"
#include "main/probes.h"
#include "orvik/devices.h"
#include "orvik/format.h"
#include "orvik/ring_reader.h"

namespace {

using namespace orvik;

/* ---- the library's operations on the simulated kernel ---------------------- */

struct sim_system {
	std::map<void *, std::unique_ptr<plat_vma>> maps;
	plat_uptr next_user = 0x10000000;
	int bad_double_maps = 0;
};

sim_system *sys_of(void *ctx) { return static_cast<sim_system *>(ctx); }

int s_open(void *, uint32_t cpu, intptr_t *h)
{
	sim::file *f = nullptr;
	int r = sim::open_node("orvik" + std::to_string(cpu), &f);
	if (r != 0)
		return r;
	*h = reinterpret_cast<intptr_t>(f);
	return 0;
}

int s_close(void *, intptr_t h)
{
	return sim::close_file(reinterpret_cast<sim::file *>(h));
}

/* The simulated kernel maps kernel pages into a fake area; hand back the
 * kernel address behind it, after checking the pages are what a double
 * mapping of a contiguous area would show. */
int s_map(void *ctx, intptr_t h, size_t len, bool writable, void **addr)
{
	sim_system *s = sys_of(ctx);
	auto vma = std::make_unique<plat_vma>();
	plat_uptr start = s->next_user;
	s->next_user += (len + 4095) / 4096 * 4096 + (1 << 20);
	int r = sim::mmap(reinterpret_cast<sim::file *>(h), vma.get(), start, len, 0, writable);
	if (r != 0)
		return r;
	const plat_u8 *base = vma->pages.at(start);
	if (len > 4096) {
		size_t half = len / 2 / 4096;
		for (size_t p = 0; p < len / 4096; p++)
			if (vma->pages.at(start + p * 4096) != base + (p % half) * 4096)
				s->bad_double_maps++;
	}
	*addr = const_cast<plat_u8 *>(base);
	s->maps[*addr] = std::move(vma);
	return 0;
}

void s_unmap(void *ctx, void *addr, size_t)
{
	sys_of(ctx)->maps.erase(addr);
}

/* Commands that take a user address get one of the simulated user space,
 * with the caller's bytes copied there and back. */
long s_ioctl(void *, intptr_t h, uint32_t cmd, unsigned long arg)
{
	auto *f = reinterpret_cast<sim::file *>(h);
	size_t len = 0;
	switch (cmd) {
	case PPM_IOCTL_QUERY_DRIVER_VERSION: len = 64; break;
	case PPM_IOCTL_QUERY_API_VERSION:
	case PPM_IOCTL_QUERY_SCHEMA_VERSION: len = 8; break;
	case PPM_IOCTL_QUERY_TRACEPOINT_HITS: len = 8 * plat_nr_cpu_ids(); break;
	case PPM_IOCTL_GET_PROCLIST:
		len = ppm_proclist_bytes(reinterpret_cast<ppm_proclist_info *>(arg)->max_entries);
		break;
	default:
		return sim::ioctl(f, cmd, arg);
	}
	const plat_uptr user = 0x700000000000;
	sim::user_map(user, len);
	sim::user_write(user, reinterpret_cast<void *>(arg), len);
	long r = sim::ioctl(f, cmd, user);
	EXPECT_EQ(plat_copy_from_user_nofault(reinterpret_cast<void *>(arg), user, len), 0u);
	sim::user_unmap(user, len);
	return r;
}

int s_read(void *, const char *path, std::string *out)
{
	std::string p = path;
	if (p == CPU_POSSIBLE_PATH)
		*out = "0-" + std::to_string(plat_nr_cpu_ids() - 1) + "\n";
	else if (p == RING_BYTES_PATH)
		*out = std::to_string(g_buffer_bytes_dim) + "\n";
	else if (p == "/sys/module/orvik/initstate")
		*out = "live\n";
	else
		return -PLAT_ENOENT;
	return 0;
}

struct LibSimCapture : DevicesTest {
	sim_system sys;
	device_ops ops{ s_open, s_close, s_map, s_unmap, s_ioctl, s_read, &sys };
	std::unique_ptr<plat_task> me = make_task(500);
	std::unique_ptr<plat_task> worker = make_task(777, 770);

	void SetUp() override
	{
		DevicesTest::SetUp();
		sim::set_current_task(me.get());
		/* A fresh machine: hit counters of earlier tests in this process
		 * are not this capture's. */
		for (tracepoint_hit_counter &h : g_n_tracepoint_hit)
			h.hits = 0;
	}

	void exit_hit(plat_u32 cpu, plat_u64 time, plat_s64 nr, plat_s64 ret)
	{
		sim::set_current_task(worker.get());
		sim::set_current_cpu(cpu);
		sim::set_time(time);
		plat_hit h = {};
		h.sc_nr = nr;
		h.regs.ret = ret;
		core_tp_hit(TP_SYS_EXIT, &h);
		sim::set_current_task(me.get());
	}

	std::vector<std::string> drain(device_set &ds)
	{
		std::vector<ring_source> src;
		for (const ring_map &r : ds.rings)
			src.push_back(ring_source{ r.cpu, r.info, r.data, (uint32_t)ds.ring_bytes });
		event_stream s;
		stream_init(&s, src);
		std::vector<std::string> lines;
		stream_record rec;
		stream_problem bad{};
		format_options opt;
		for (;;) {
			stream_status st = stream_next(&s, &rec, &bad);
			if (st == STREAM_EMPTY)
				break;
			if (st == STREAM_BAD)
				lines.push_back(bad_record_text(bad.cpu, bad.why));
			else
				lines.push_back(event_text(rec.view, rec.cpu, opt));
		}
		return lines;
	}
};

TEST_F(LibSimCapture, OpensMapsSteersAndReadsTheRecorderOutput)
{
	sim::set_cpu_online(1, false); /* offline when the consumer is created */
	device_set ds;
	open_result r = open_devices(&ds, &ops);
	ASSERT_EQ(r.failure, OPEN_OK) << r.message;
	EXPECT_EQ(ds.offline, (std::vector<uint32_t>{ 1 }));
	ASSERT_EQ(ds.rings.size(), 3u);
	EXPECT_EQ(sys.bad_double_maps, 0);

	std::string version;
	ASSERT_EQ(query_driver_version(ds, &version), 0);
	EXPECT_EQ(version, "10.2.0+driver");
	uint64_t api = 0, schema = 0;
	ASSERT_EQ(query_api_version(ds, &api), 0);
	ASSERT_EQ(query_schema_version(ds, &schema), 0);
	EXPECT_EQ(api, PPM_API_VERSION);
	EXPECT_EQ(schema, PPM_SCHEMA_VERSION);
	EXPECT_EQ(query_current_tid(ds), 500);

	ASSERT_EQ(enable_syscall(ds, 174), 0); /* getuid */
	ASSERT_EQ(enable_syscall(ds, 0), 0);   /* io_setup: the generic event */
	ASSERT_EQ(attach_tracepoint(ds, TP_SYS_EXIT), 0);
	EXPECT_EQ(set_snaplen(ds, 65001), -PLAT_EINVAL);

	exit_hit(2, 3000000000ull, 174, 1000);
	exit_hit(0, 2000000000ull, 0, -22);
	exit_hit(3, 3000000000ull, 174, 0);
	exit_hit(0, 4000000000ull, 172, 0); /* getpid: not selected */

	std::vector<uint64_t> hits;
	ASSERT_EQ(query_tracepoint_hits(ds, &hits), 0);
	EXPECT_EQ(hits.size(), 4u);
	EXPECT_EQ(hits[0], 2u);
	EXPECT_EQ(hits[2], 1u);

	std::vector<std::string> expected = {
		"00:00:02.000000000 cpu=0 tid=777 syscall exit ID=io_setup nativeID=0",
		"00:00:03.000000000 cpu=2 tid=777 getuid exit uid=1000",
		"00:00:03.000000000 cpu=3 tid=777 getuid exit uid=0",
	};
	EXPECT_EQ(drain(ds), expected);
	for (const ring_map &ring : ds.rings) {
		ppm_ring_info c = read_counters(ring);
		EXPECT_EQ(c.tail, c.head);
		EXPECT_EQ(c.drop_buf, 0u);
	}
	EXPECT_EQ(read_counters(ds.rings[0]).evt_count, 1u);

	close_devices(&ds);
	EXPECT_TRUE(consumer_list_empty());
	EXPECT_TRUE(sys.maps.empty());
}

TEST_F(LibSimCapture, RecordsThatWrapTheRingAreReadInPlace)
{
	device_set ds;
	ASSERT_EQ(open_devices(&ds, &ops).failure, OPEN_OK) << "";
	ASSERT_EQ(enable_syscall(ds, 174), 0);
	ASSERT_EQ(attach_tracepoint(ds, TP_SYS_EXIT), 0);
	std::vector<ring_source> src;
	for (const ring_map &r : ds.rings)
		src.push_back(ring_source{ r.cpu, r.info, r.data, (uint32_t)ds.ring_bytes });
	event_stream s;
	stream_init(&s, src);
	/* 32-byte records in a 16384-byte ring: many turns round the ring, with
	 * the reader keeping up, each record decoded where it lies. */
	stream_record rec;
	for (int i = 0; i < 2000; i++) {
		exit_hit(0, 1000000000ull + (plat_u64)i, 174, i);
		ASSERT_EQ(stream_next(&s, &rec, nullptr), STREAM_RECORD) << i;
		ASSERT_EQ(decode_param(rec.view, 0).u, (uint64_t)i);
	}
	stream_release(&s);
	EXPECT_EQ(read_counters(ds.rings[0]).drop_buf, 0u);
	EXPECT_EQ(read_counters(ds.rings[0]).evt_count, 2000u);
}

/* A filler that fails (here: an exit hit without its task) is a drop of
 * its own, which the library reads apart from a full ring; a new capture
 * starts it at 0. */
TEST_F(LibSimCapture, AFillerFaultIsReadApartFromAFullRing)
{
	for (int capture = 0; capture < 2; capture++) {
		device_set ds;
		ASSERT_EQ(open_devices(&ds, &ops).failure, OPEN_OK);
		ASSERT_EQ(attach_tracepoint(ds, TP_SCHED_PROCESS_EXIT), 0);
		EXPECT_EQ(read_filler_drops(ds.rings[0]), 0u) << capture;
		sim::set_current_cpu(0);
		plat_hit h = {};
		h.exiting = nullptr;
		core_tp_hit(TP_SCHED_PROCESS_EXIT, &h);
		core_tp_hit(TP_SCHED_PROCESS_EXIT, &h);
		EXPECT_EQ(read_filler_drops(ds.rings[0]), 2u) << capture;
		const ppm_ring_info c = read_counters(ds.rings[0]);
		EXPECT_EQ(c.evt_count, 2u);
		EXPECT_EQ(c.drop_buf, 0u) << "not a full ring";
		EXPECT_EQ(c.drop_buf_proc_exit, 0u);
		EXPECT_EQ(c.head, 0u);
		close_devices(&ds);
	}
}

TEST_F(LibSimCapture, ASecondOpenOfTheSameDevicesIsBusy)
{
	device_set a, b;
	ASSERT_EQ(open_devices(&a, &ops).failure, OPEN_OK);
	open_result r = open_devices(&b, &ops); /* same task */
	EXPECT_EQ(r.failure, OPEN_BUSY);
	EXPECT_TRUE(b.rings.empty());
	/* The first set still works. */
	EXPECT_EQ(enable_syscall(a, 174), 0);
}

} // namespace
