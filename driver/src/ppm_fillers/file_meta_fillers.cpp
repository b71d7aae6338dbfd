/*
 * The fillers of the calls that name, link, remove, seek, lock, duplicate
 * and change the attributes of files and descriptors. None reads file
 * data: each writes the result, the descriptors and paths the call was
 * given, and its flags or modes as value-name codes. A path that cannot be
 * read is written empty; the event goes on.
 */
#include "file_fillers.h"
#include "close_body.h"
#include "file_filler_common.h"
#include "../tables/event_codes.h"

using file_fill::result;

namespace {

constexpr plat_s32 AT_FDCWD_VALUE = -100;

/* Each helper names the event it writes (E) and so the place of every
 * parameter: a write of the wrong kind for the catalogue's type there does
 * not compile. */

template <plat_u32 E>
int put_result(filler_context *ctx)
{
	plat_s64 ret;

	ORVIK_TRY(result(ctx, &ret));
	return push_number<E, 0>(ctx, (plat_u64)ret);
}

/* dup's result, a descriptor: its low 32 bits, sign-extended. */
template <plat_u32 E>
int put_fd_result(filler_context *ctx)
{
	plat_s64 ret;

	ORVIK_TRY(result(ctx, &ret));
	return push_number<E, 0>(ctx, fd_value((plat_u64)ret));
}

/* linkat's directories: AT_FDCWD in the low 32 bits reads as -100; any
 * other value is written as passed. */
plat_u64 linkat_dir(plat_u64 arg)
{
	return (plat_s32)arg == AT_FDCWD_VALUE ? (plat_u64)(plat_s64)AT_FDCWD_VALUE : arg;
}

/* res, then the descriptor of args[0]. */
template <plat_u32 E>
int result_and_fd(filler_context *ctx)
{
	ORVIK_TRY(put_result<E>(ctx));
	return push_number<E, 1>(ctx, fd_value(ctx->args[0]));
}

/* res, the directory of args[0] and the relative path of args[1]. */
template <plat_u32 E>
int result_dir_path(filler_context *ctx)
{
	ORVIK_TRY(result_and_fd<E>(ctx));
	return push_user_string<E, 2>(ctx, ctx->args[1]);
}

/* res and the path of args[0]. */
template <plat_u32 E>
int result_path(filler_context *ctx)
{
	ORVIK_TRY(put_result<E>(ctx));
	return push_user_string<E, 1>(ctx, ctx->args[0]);
}

template <plat_u32 E>
int renameat_common(filler_context *ctx)
{
	ORVIK_TRY(result_dir_path<E>(ctx));
	ORVIK_TRY((push_number<E, 3>(ctx, fd_value(ctx->args[2]))));
	return push_user_string<E, 4>(ctx, ctx->args[3]);
}

/* chown and lchown(path, uid, gid) */
template <plat_u32 E>
int chown_common(filler_context *ctx)
{
	ORVIK_TRY(result_path<E>(ctx));
	ORVIK_TRY((push_number<E, 2>(ctx, (plat_u32)ctx->args[1])));
	return push_number<E, 3>(ctx, (plat_u32)ctx->args[2]);
}

/* dup(oldfd), dup2(oldfd, newfd), dup3(oldfd, newfd, flags): res, then the
 * descriptors and flags in argument order. */
template <plat_u32 E>
int dup_common(filler_context *ctx)
{
	ORVIK_TRY(put_fd_result<E>(ctx));
	return push_number<E, 1>(ctx, fd_value(ctx->args[0]));
}

template <plat_u32 E>
int dup2_common(filler_context *ctx)
{
	ORVIK_TRY(dup_common<E>(ctx));
	return push_number<E, 2>(ctx, fd_value(ctx->args[1]));
}

} // namespace

/* close: res and fd. close follows nearly every open: its two numbers go
 * as one run (close_body.h), which the recorder also writes directly. */
int f_sys_close_x(filler_context *ctx)
{
	plat_s64 ret;

	ORVIK_TRY(result(ctx, &ret));
	return close_exit_run::put(ctx, (plat_u64)ret, fd_value(ctx->args[0]));
}

/* fstat, fchdir, getdents and getdents64: res and fd. */
int f_sys_fstat_x(filler_context *ctx) { return result_and_fd<PPME_FSTAT_X>(ctx); }
int f_sys_fchdir_x(filler_context *ctx) { return result_and_fd<PPME_FCHDIR_X>(ctx); }
int f_sys_getdents_x(filler_context *ctx) { return result_and_fd<PPME_GETDENTS_X>(ctx); }
int f_sys_getdents64_x(filler_context *ctx) { return result_and_fd<PPME_GETDENTS64_X>(ctx); }

/* lseek(fd, offset, whence) */
int f_sys_lseek_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_LSEEK_X;

	ORVIK_TRY(result_and_fd<E>(ctx));
	ORVIK_TRY((push_number<E, 2>(ctx, ctx->args[1])));
	return push_number<E, 3>(ctx, seek_whence(ctx->args[2]));
}

bool g_test_filler_fault = false;

/* getcwd(buf, size): the buffer holds a path only when the call succeeded. */
int f_sys_getcwd_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_GETCWD_X;
	plat_s64 ret;

	ORVIK_TRY(result(ctx, &ret));
	ORVIK_TRY((push_number<E, 0>(ctx, (plat_u64)ret)));
	/* The faulty filler the tests ask for: one parameter short. */
	if (g_test_filler_fault)
		return STATUS_OK;
	if (ret < 0)
		return push_empty_param<E, 1>(ctx);
	return push_user_string<E, 1>(ctx, ctx->args[0]);
}

/* fcntl(fd, cmd, arg) */
int f_sys_fcntl_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_FCNTL_X;

	ORVIK_TRY(result_and_fd<E>(ctx));
	ORVIK_TRY((push_number<E, 2>(ctx, fcntl_command(ctx->args[1]))));
	return push_number<E, 3>(ctx, ctx->args[2]);
}

/* renameat(olddirfd, oldpath, newdirfd, newpath) */
int f_sys_renameat_x(filler_context *ctx) { return renameat_common<PPME_RENAMEAT_X>(ctx); }

/* renameat2(..., flags): RENAME_* are the kernel's own values. */
int f_sys_renameat2_x(filler_context *ctx)
{
	ORVIK_TRY(renameat_common<PPME_RENAMEAT2_X>(ctx));
	return push_number<PPME_RENAMEAT2_X, 5>(ctx, ctx->args[4]);
}

/* symlinkat(target, linkdirfd, linkpath) */
int f_sys_symlinkat_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SYMLINKAT_X;

	ORVIK_TRY(result_path<E>(ctx));
	ORVIK_TRY((push_number<E, 2>(ctx, fd_value(ctx->args[1]))));
	return push_user_string<E, 3>(ctx, ctx->args[2]);
}

/* linkat(olddir, oldpath, newdir, newpath, flags) */
int f_sys_linkat_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_LINKAT_X;

	ORVIK_TRY(put_result<E>(ctx));
	ORVIK_TRY((push_number<E, 1>(ctx, linkat_dir(ctx->args[0]))));
	ORVIK_TRY((push_user_string<E, 2>(ctx, ctx->args[1])));
	ORVIK_TRY((push_number<E, 3>(ctx, linkat_dir(ctx->args[2]))));
	ORVIK_TRY((push_user_string<E, 4>(ctx, ctx->args[3])));
	return push_number<E, 5>(ctx, linkat_flags_of(ctx->args[4]));
}

/* unlinkat(dirfd, name, flags) */
int f_sys_unlinkat_x(filler_context *ctx)
{
	ORVIK_TRY(result_dir_path<PPME_UNLINKAT_X>(ctx));
	return push_number<PPME_UNLINKAT_X, 3>(ctx, unlinkat_flags_of(ctx->args[2]));
}

/* mkdir(path, mode) and mkdirat(dirfd, path, mode): the mode as passed. */
int f_sys_mkdir_x(filler_context *ctx)
{
	ORVIK_TRY(result_path<PPME_MKDIR_X>(ctx));
	return push_number<PPME_MKDIR_X, 2>(ctx, (plat_u32)ctx->args[1]);
}

int f_sys_mkdirat_x(filler_context *ctx)
{
	ORVIK_TRY(result_dir_path<PPME_MKDIRAT_X>(ctx));
	return push_number<PPME_MKDIRAT_X, 3>(ctx, (plat_u32)ctx->args[2]);
}

/* chmod(path, mode), fchmod(fd, mode), fchmodat(dirfd, path, mode): the
 * permission bits. */
int f_sys_chmod_x(filler_context *ctx)
{
	ORVIK_TRY(result_path<PPME_CHMOD_X>(ctx));
	return push_number<PPME_CHMOD_X, 2>(ctx, permission_mode(ctx->args[1]));
}

int f_sys_fchmod_x(filler_context *ctx)
{
	ORVIK_TRY(result_and_fd<PPME_FCHMOD_X>(ctx));
	return push_number<PPME_FCHMOD_X, 2>(ctx, permission_mode(ctx->args[1]));
}

int f_sys_fchmodat_x(filler_context *ctx)
{
	ORVIK_TRY(result_dir_path<PPME_FCHMODAT_X>(ctx));
	return push_number<PPME_FCHMODAT_X, 3>(ctx, permission_mode(ctx->args[2]));
}

int f_sys_chown_x(filler_context *ctx) { return chown_common<PPME_CHOWN_X>(ctx); }
int f_sys_lchown_x(filler_context *ctx) { return chown_common<PPME_LCHOWN_X>(ctx); }

/* fchown(fd, uid, gid) */
int f_sys_fchown_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_FCHOWN_X;

	ORVIK_TRY(result_and_fd<E>(ctx));
	ORVIK_TRY((push_number<E, 2>(ctx, (plat_u32)ctx->args[1])));
	return push_number<E, 3>(ctx, (plat_u32)ctx->args[2]);
}

/* fchownat(dirfd, path, uid, gid, flags) */
int f_sys_fchownat_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_FCHOWNAT_X;

	ORVIK_TRY(result_dir_path<E>(ctx));
	ORVIK_TRY((push_number<E, 3>(ctx, (plat_u32)ctx->args[2])));
	ORVIK_TRY((push_number<E, 4>(ctx, (plat_u32)ctx->args[3])));
	return push_number<E, 5>(ctx, fchownat_flags_of(ctx->args[4]));
}

/* mknod(path, mode, dev) and mknodat(dirfd, path, mode, dev) */
int f_sys_mknod_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_MKNOD_X;

	ORVIK_TRY(result_path<E>(ctx));
	ORVIK_TRY((push_number<E, 2>(ctx, node_mode(ctx->args[1]))));
	return push_number<E, 3>(ctx, user_dev_to_kernel(ctx->args[2]));
}

int f_sys_mknodat_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_MKNODAT_X;

	ORVIK_TRY(result_dir_path<E>(ctx));
	ORVIK_TRY((push_number<E, 3>(ctx, node_mode(ctx->args[2]))));
	return push_number<E, 4>(ctx, user_dev_to_kernel(ctx->args[3]));
}

/* newfstatat(dirfd, path, statbuf, flags) */
int f_sys_newfstatat_x(filler_context *ctx)
{
	ORVIK_TRY(result_dir_path<PPME_NEWFSTATAT_X>(ctx));
	return push_number<PPME_NEWFSTATAT_X, 3>(ctx, newfstatat_flags_of(ctx->args[3]));
}

/* access(path, mode) */
int f_sys_access_x(filler_context *ctx)
{
	ORVIK_TRY(result_path<PPME_ACCESS_X>(ctx));
	return push_number<PPME_ACCESS_X, 2>(ctx, access_mode(ctx->args[1]));
}

/* flock(fd, operation) */
int f_sys_flock_x(filler_context *ctx)
{
	ORVIK_TRY(result_and_fd<PPME_FLOCK_X>(ctx));
	return push_number<PPME_FLOCK_X, 2>(ctx, flock_operation(ctx->args[1]));
}

int f_sys_dup_x(filler_context *ctx) { return dup_common<PPME_DUP1_X>(ctx); }
int f_sys_dup2_x(filler_context *ctx) { return dup2_common<PPME_DUP2_X>(ctx); }

int f_sys_dup3_x(filler_context *ctx)
{
	ORVIK_TRY(dup2_common<PPME_DUP3_X>(ctx));
	return push_number<PPME_DUP3_X, 3>(ctx, dup3_flags_of(ctx->args[2]));
}
