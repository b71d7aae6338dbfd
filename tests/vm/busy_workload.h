// A busy machine for the VM tests: one process pinned to each CPU making
// system calls with and without fillers (getppid, pread, open and close of
// "/", chdir), forking, exec-ing /bin/true and sleeping now and then.
#ifndef ORVIK_VM_BUSY_WORKLOAD_H
#define ORVIK_VM_BUSY_WORKLOAD_H

namespace vm {

// Runs the workload once (2000 rounds per CPU) and waits for it.
void busy_workload();

} // namespace vm

#endif
