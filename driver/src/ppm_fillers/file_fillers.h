/*
 * File-open, data-transfer, metadata and namespace fillers.
 */
#ifndef ORVIK_FILE_FILLERS_H
#define ORVIK_FILE_FILLERS_H

#include "../ppm_events/filler_context.h"

/* Opens (file_open_fillers.cpp). */
int f_sys_open_e(filler_context *ctx);
int f_sys_open_x(filler_context *ctx);
int f_sys_creat_e(filler_context *ctx);
int f_sys_creat_x(filler_context *ctx);
int f_sys_openat_e(filler_context *ctx);
int f_sys_openat_x(filler_context *ctx);
int f_sys_openat2_e(filler_context *ctx);
int f_sys_openat2_x(filler_context *ctx);
int f_sys_open_by_handle_at_x(filler_context *ctx);

/* Data transfer (data_transfer_fillers.cpp). */
int f_sys_read_x(filler_context *ctx);
/* A result of 0 or less still captures data, taking args[2] as the length: a failed write of 100
   bytes offers all 100 to the snapshot cut. */
int f_sys_write_x(filler_context *ctx);
int f_sys_pread64_x(filler_context *ctx);
int f_sys_pwrite64_x(filler_context *ctx);
int f_sys_readv_x(filler_context *ctx);
/* Walks the vector twice, writing data before fd and size, whereas readv writes size before data. */
int f_sys_writev_x(filler_context *ctx);
int f_sys_preadv_x(filler_context *ctx);
int f_sys_pwritev_x(filler_context *ctx);
int f_sys_sendfile_x(filler_context *ctx);
int f_sys_splice_x(filler_context *ctx);
/* Writes the output descriptor and offset pointer ahead of the input pair, the reverse of the
   argument order, then the length. */
int f_sys_copy_file_range_x(filler_context *ctx);

/* Metadata and namespace (file_meta_fillers.cpp). */
int f_sys_close_x(filler_context *ctx);
int f_sys_fstat_x(filler_context *ctx);
int f_sys_fchdir_x(filler_context *ctx);
int f_sys_getdents_x(filler_context *ctx);
int f_sys_getdents64_x(filler_context *ctx);
int f_sys_lseek_x(filler_context *ctx);
int f_sys_getcwd_x(filler_context *ctx);

/* Module parameter "test_filler_fault", for tests only: getcwd's exit
 * filler stops after its first parameter, a filler fault the recorder
 * reports once for the code and counts for every event. getcwd is rare
 * and routed UF_SKIP, so no frequent call pays for the test. */
extern bool g_test_filler_fault;
int f_sys_fcntl_x(filler_context *ctx);
int f_sys_renameat_x(filler_context *ctx);
int f_sys_renameat2_x(filler_context *ctx);
int f_sys_symlinkat_x(filler_context *ctx);
int f_sys_linkat_x(filler_context *ctx);
int f_sys_unlinkat_x(filler_context *ctx);
int f_sys_mkdir_x(filler_context *ctx);
int f_sys_mkdirat_x(filler_context *ctx);
int f_sys_chmod_x(filler_context *ctx);
int f_sys_fchmod_x(filler_context *ctx);
int f_sys_fchmodat_x(filler_context *ctx);
int f_sys_chown_x(filler_context *ctx);
int f_sys_lchown_x(filler_context *ctx);
int f_sys_fchown_x(filler_context *ctx);
int f_sys_fchownat_x(filler_context *ctx);
int f_sys_mknod_x(filler_context *ctx);
int f_sys_mknodat_x(filler_context *ctx);
int f_sys_newfstatat_x(filler_context *ctx);
int f_sys_access_x(filler_context *ctx);
int f_sys_flock_x(filler_context *ctx);
int f_sys_dup_x(filler_context *ctx);
int f_sys_dup2_x(filler_context *ctx);
int f_sys_dup3_x(filler_context *ctx);

#endif
