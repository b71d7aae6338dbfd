/*
 * The simulated descriptor table of the current task: what each open
 * descriptor refers to, as plat_fd_facts_get reports it. Tests install and
 * close descriptors; a fresh machine (sim::reset) has none.
 */
#ifndef ORVIK_SIM_FILES_H
#define ORVIK_SIM_FILES_H

#include <string>

#include "sim.h"

namespace sim {

/* One open file of a descriptor. */
struct open_file {
	plat_u32 dev = 0;           /* kernel form, major << 20 | minor */
	plat_u64 ino = 0;
	bool created = false;
	plat_u8 overlay_layer = 0;  /* 0 none, 1 upper, 2 lower */
	std::string path;           /* what resolving the path gives */
	bool path_fails = false;    /* resolving the path reports an error */
};

/* Descriptors of the task that is current when they are installed. */
void fd_install(plat_s32 fd, const open_file &f);
void fd_close(plat_s32 fd);
/* The task has no descriptor table at all (an exiting task). */
void set_no_file_table(bool none);
/* Number of plat_fd_facts_get calls that asked for the path, since reset. */
int path_lookups();

/* Called by sim::reset. */
void reset_files();

} // namespace sim

#endif
