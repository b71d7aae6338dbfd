/*
 * Forks one child per possible CPU so that their loops run at the same time, then waits for the
 * children, so the call returns when the whole load is over.
 */
#include "busy_workload.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "ring_access.h"

namespace vm {

void busy_workload()
{
	std::vector<pid_t> kids;
	for (int cpu = 0; cpu < possible_cpus(); cpu++) {
		pid_t p = fork();
		if (p == 0) {
			pin_to_cpu(cpu);
			char buf[64];
			int fd = open("/proc/self/stat", O_RDONLY);
			for (int i = 0; i < 2000; i++) {
				syscall(SYS_getppid);
				if (fd >= 0)
					pread(fd, buf, sizeof(buf), 0);
				int f = open("/", O_RDONLY | O_DIRECTORY);
				if (f >= 0)
					close(f);
				syscall(SYS_chdir, "/");
				if (i % 200 == 0) {
					pid_t g = fork();
					if (g == 0) {
						execl("/bin/true", "true", (char *)nullptr);
						// Reached only if execl fails; without it the grandchild would go on with
						// its parent's loop.
						_exit(0);
					}
					if (g > 0)
						waitpid(g, nullptr, 0);
				}
				if (i % 500 == 0) {
					timespec ts = {0, 100000};
					nanosleep(&ts, nullptr);
				}
			}
			_exit(0);
		}
		if (p > 0)
			kids.push_back(p);
	}
	for (pid_t p : kids)
		waitpid(p, nullptr, 0);
}

} // namespace vm
