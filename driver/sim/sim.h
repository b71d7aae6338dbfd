/*
 * A user-space kernel for the core: implements platform.h with a settable
 * clock, CPUs that go on- and offline, a current task, a captured log,
 * allocation-failure injection and a user address space with readable and
 * unreadable pages. Tests drive it through these functions.
 */
#ifndef ORVIK_SIM_H
#define ORVIK_SIM_H

#include <cstdint>
#include <string>
#include <vector>

#include "../src/platform/platform.h"

namespace sim {
struct task_state; /* the process facts of a task: sim_task.h */
}

/* A simulated task. */
struct plat_task {
	plat_s32 pid = 1;
	plat_s32 tgid = 1;
	sim::task_state *state = nullptr; /* null: a task without process facts */
};

namespace sim {

struct log_line {
	int level;
	std::string text;
};

/* Back to a fresh machine: 4 possible CPUs, all online, CPU 0 current,
 * clock at 1 s, empty log, no injected failures, empty user memory, the
 * default task (pid 1) current. */
void reset();

/* The kernel's page size (4096 until set; 16384 for a 16 KiB-page kernel):
 * memory mappings are made in these pages. User memory stays in 4096-byte
 * pages of its own. */
void set_page_size(plat_size n);

/* Clock. */
void set_time(plat_u64 ns);
void advance_time(plat_u64 ns);

/* CPUs. */
void set_possible_cpus(plat_u32 n);  /* CPUs 0..n-1 possible and online */
void set_cpu_online(plat_u32 cpu, bool online);
void set_current_cpu(plat_u32 cpu);

/* Tasks. */
void set_current_task(plat_task *t);
plat_task *default_task();

/* Log. */
const std::vector<log_line> &log();
void clear_log();
/* Number of captured lines that contain text. */
int log_count(const std::string &text);

/* Allocation: fail the n-th allocation from now on (1 = the next one);
 * 0 disables. Allocations that are live right now, for leak checks. */
void fail_allocation(int nth);
int allocations_made();
int live_allocations();

/* User memory of the current task, by 4096-byte pages. */
void user_map(plat_uptr addr, plat_size len, bool readable = true);
void user_unmap(plat_uptr addr, plat_size len);
void user_write(plat_uptr addr, const void *src, plat_size len);
void user_write_string(plat_uptr addr, const std::string &s); /* with its 0 byte */
/* Reads of user memory the module made (copies and string copies), since
 * reset. */
int user_reads();
/* Addresses at or above this are not user space. */
constexpr plat_uptr USER_LIMIT = 1ULL << 48;

} // namespace sim

#endif
