/*
 * What each process's descriptors are, learnt from the events: the open
 * family, socket, accept, connect, pipe, socketpair, the dup family and
 * fcntl's duplicates, close and close_range, the descriptors an exec
 * closes (opened close-on-exec), a clone's copy; seeded per process from
 * /proc/<pid>/fd when a live capture first asks about it.
 *
 * A capture file carries the tables known when it was started (the
 * live system's for every process then running), so a replay knows the
 * descriptors opened before the capture. An fchdir's descriptor, when
 * known, gives the process's working directory.
 *
 * Bounded: a process's table goes with the process (exit of its main
 * thread); at most max_processes tables and MAX_FDS_PER_PROCESS entries
 * each are kept (beyond, the oldest table or the highest descriptors are
 * dropped, and an unknown descriptor just shows without its name).
 */
#ifndef ORVIK_LIB_PROCESS_FD_TABLE_H
#define ORVIK_LIB_PROCESS_FD_TABLE_H

#include <stdint.h>

#include <map>
#include <string>
#include <unordered_map>

#include "orvik/decode.h"
#include "orvik/process_table.h"
#include "orvik/record.h"

namespace orvik {

enum fd_kind : uint32_t { FDK_FILE, FDK_SOCKET, FDK_PIPE, FDK_EVENTFD, FDK_EPOLL, FDK_INOTIFY, FDK_TIMERFD,
			  FDK_SIGNALFD, FDK_MEMFD, FDK_OTHER };

struct fd_info {
	fd_kind kind = FDK_OTHER;
	std::string path;       /* files, memfd names, UNIX paths, a seed's link text */
	socktuple_value tuple{}; /* sockets, once connected or accepted */
	bool has_tuple = false;
	uint32_t sock_type = 0; /* SOCK_STREAM 1, SOCK_DGRAM 2, ... */
	uint64_t ino = 0;       /* pipes */
	bool cloexec = false;
};

constexpr size_t MAX_FDS_PER_PROCESS = 4096;
constexpr size_t DEFAULT_MAX_FD_PROCESSES = 8192;

struct process_fds {
	std::map<int64_t, fd_info> fds;
	uint64_t used = 0; /* order of last use, for the bound */
};

typedef bool (*fd_seed_source)(void *ctx, int64_t pid, std::map<int64_t, fd_info> *out);

struct fd_table {
	std::unordered_map<int64_t, process_fds> procs; /* pid -> table */
	fd_seed_source seed = nullptr;                  /* asked once per unseen process */
	void *seed_ctx = nullptr;
	size_t max_processes = DEFAULT_MAX_FD_PROCESSES;
	uint64_t clock = 0;
};

/* Learns what the event does to descriptors; after process_learn and
 * before process_forget_exited. */
void fd_learn(fd_table *t, process_table *procs, const record_view &v);

/* The entry of a process's descriptor, or null. */
const fd_info *fd_of(fd_table *t, int64_t pid, int64_t fd);

/* The type fd.type names: "file", "ipv4", "ipv6", "unix", "socket",
 * "pipe", "eventfd", "epoll", "inotify", "timerfd", "signalfd", "memfd". */
const char *fd_type_name(const fd_info &f);

/* Seeds, from t->seed, the table of every process of procs that has none
 * yet: what a capture file is started with. */
void fd_seed_all(fd_table *t, const process_table &procs);

/* The tables as bytes for a capture file's descriptor block, and back
 * (a loaded table replaces the process's; false for a damaged block, with
 * the tables before the damage loaded). */
std::string fd_table_save(const fd_table &t);
bool fd_table_load(fd_table *t, const uint8_t *p, size_t len);

/* The seed of the live system: the links of /proc/<pid>/fd. */
bool proc_fd_source(void *ctx, int64_t pid, std::map<int64_t, fd_info> *out);

} // namespace orvik

#endif
