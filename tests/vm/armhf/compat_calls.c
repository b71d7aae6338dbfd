/*
 * A 32-bit Arm (armhf) program for the VM's compat test, built static with
 * Debian's arm-linux-gnueabihf compiler: N rounds of getpid, open, read and
 * close (4 system calls each), then one line on stdout and exit 0.
 *
 *   orvik-compat-calls [N]   (default 100)
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	int rounds = argc > 1 ? atoi(argv[1]) : 100;
	char buf[64];
	int i;

	for (i = 0; i < rounds; i++) {
		int fd;

		syscall(SYS_getpid);
		fd = open("/proc/self/stat", O_RDONLY);
		if (fd < 0)
			return 2;
		if (read(fd, buf, sizeof(buf)) <= 0)
			return 3;
		close(fd);
	}
	if (write(1, "orvik-compat-calls: done\n", 25) != 25)
		return 4;
	return 0;
}
