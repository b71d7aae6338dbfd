/*
 * The processes behind a capture: for any thread id at any point of the
 * stream, its process id, parent, command name, executable, user id,
 * cgroup and container id.
 *
 * The table is seeded when a live capture starts (from /proc, which has
 * every fact the module's process list lacks) and kept current from the
 * events themselves: the clone, fork, vfork and clone3 exits bring new
 * threads and processes, the execve and execveat exits new programs, the
 * process exit removes a thread, prctl(PR_SET_NAME) renames one. A capture
 * file carries the seed, so a replay answers the same questions.
 *
 * Names are per thread: a thread renamed by prctl(PR_SET_NAME) keeps its
 * own name, and a process's name is its main thread's. A clone seen for a
 * pid already known replaces the entry (the exit of the old process may
 * have been lost), and the child's own side of the clone sets its parent.
 *
 * Memory stays bounded: a thread is forgotten once its exit event has been
 * handled (process_forget_exited, after the event is printed), a process
 * once its last known thread is gone. When no exit will come (exits not
 * selected, or lost), the table holds at most max_threads threads: on the
 * next thread beyond it, the quarter of the threads seen least recently is
 * dropped (live, a thread still running is looked up again in /proc). The
 * set of thread ids the live system did not know holds at most
 * MAX_UNKNOWN_TIDS and is emptied when full.
 */
#ifndef ORVIK_LIB_PROCESS_TABLE_H
#define ORVIK_LIB_PROCESS_TABLE_H

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvik/record.h"

namespace orvik {

struct process_info {
	int64_t pid = -1;
	int64_t ppid = -1;
	std::string comm;
	std::string exe;
	int64_t uid = -1;
	std::string cgroup;    /* the unified hierarchy's path, else the first listed */
	std::string container; /* 12 hex digits, or empty outside a container */
	std::string cwd;       /* the working directory, when known */
	uint32_t threads = 0;  /* known threads of the process */
	uint64_t born_ns = 0;  /* stamp of the clone event that made the entry, 0 if none */
};

/* Facts of one thread from an outside source (the live system), or false
 * when it does not exist there. */
typedef bool (*thread_source)(void *ctx, int64_t tid, int64_t *pid, process_info *info);

struct thread_entry {
	int64_t pid = -1;
	std::string comm;     /* its own name when it differs from the process's */
	uint64_t seen_ns = 0; /* stamp of its last event */
};

constexpr size_t DEFAULT_MAX_THREADS = 65536;
constexpr size_t MAX_UNKNOWN_TIDS = 4096;

struct process_table {
	std::unordered_map<int64_t, thread_entry> threads;    /* tid -> its process */
	std::unordered_map<int64_t, process_info> processes;  /* pid -> facts */
	std::vector<int64_t> exited;                           /* tids to forget */
	thread_source source = nullptr;                        /* asked once per unknown tid */
	void *source_ctx = nullptr;
	std::unordered_set<int64_t> asked;                     /* tids the source did not know */
	size_t max_threads = DEFAULT_MAX_THREADS;
	uint64_t now_ns = 0;                                   /* stamp of the last event learnt */
	uint64_t aged_out = 0;                                 /* threads dropped by the bound */
};

/* The process of a thread, or null when nothing is known of it. */
const process_info *process_of(process_table *t, int64_t tid);

/* The thread's own name (set by prctl, or inherited from the thread that
 * made it), or null when it is the process's. */
const std::string *thread_name_of(const process_table *t, int64_t tid);

/* Records a thread of a process with the process's facts (seeding). */
void process_add(process_table *t, int64_t tid, const process_info &info);

/* The events that bring a new thread: the clone, fork, vfork and clone3
 * exits (written by the parent, the child and the fork tracepoint). */
bool is_clone_event(const record_view &v);

/* The events the table learns from (clone family, exec, exit, prctl,
 * chdir, fchdir): a capture file keeps them even when they are not shown. */
bool is_process_event(const record_view &v);

/* Learns what the event tells about its thread, before it is shown. */
void process_learn(process_table *t, const record_view &v);

/* "/a/b" changed to by chdir(path) from cwd: "..", "." and repeated
 * slashes folded; "" when cwd is unknown and path relative. */
std::string resolve_cwd(const std::string &cwd, const std::string &path);

/* Forgets the threads whose exit was learnt, after their event was shown. */
void process_forget_exited(process_table *t);

/* The container id in a cgroup path, as the common container runtimes
 * name their cgroups ("docker-<64 hex>.scope", "/docker/<64 hex>",
 * "cri-containerd-", "crio-", "libpod-", kubepods), cut to 12 digits; ""
 * when the path names none. */
std::string container_id_of(const std::string &cgroup_path);

/* The cgroup path to show from a cgroup list ("subsys=path" entries, each
 * ended by a 0 byte, as the clone and execve events carry it, or the lines
 * of /proc/<pid>/cgroup). */
std::string cgroup_of_list(const uint8_t *p, size_t len);

/* ---- the live system ------------------------------------------------ */

/* Seeds the table with every thread under proc_root ("/proc"). */
void process_seed_from_proc(process_table *t, const char *proc_root = "/proc");
/* The thread_source of the live system: /proc/<tid>. */
bool proc_thread_source(void *ctx, int64_t tid, int64_t *pid, process_info *info);

/* ---- capture files --------------------------------------------------- */

/* The table as bytes for a capture file's process block, and back. */
std::string process_table_save(const process_table &t);
bool process_table_load(process_table *t, const uint8_t *p, size_t len);

} // namespace orvik

#endif
