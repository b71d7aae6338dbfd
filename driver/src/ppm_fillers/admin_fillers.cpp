/*
 * Exit fillers of the administrative calls: mounting, kernel modules,
 * quotas, keys, bpf, memfd_create, ioctl, userfaultfd and the cross-process
 * memory calls.
 */
#include "admin_fillers.h"
#include "exit_params.h"
#include "file_translations.h"
#include "../ppm_events/arg_decoders.h"
#include "../ppm_events/flag_translations.h"
#include "../tables/event_codes.h"

namespace {

/* mount: flags carrying the old magic in their upper half keep only the
 * lower half. */
constexpr plat_u64 MS_MGC_VAL = 0xC0ED;
constexpr plat_u64 MS_MGC_MASK = 0xffff;

constexpr flag_map DELETE_MODULE_FLAGS[] = {
	{0x800, 0x2}, /* O_NONBLOCK */
	{0x200, 0x1}, /* O_TRUNC */
};

/* fsconfig commands that carry a value. */
constexpr plat_u32 FSCONFIG_SET_STRING = 1;
constexpr plat_u32 FSCONFIG_SET_BINARY = 2;
constexpr plat_u32 FSCONFIG_SET_PATH = 3;
constexpr plat_u32 FSCONFIG_SET_PATH_EMPTY = 4;

/* quotactl sub-commands (the command's upper 24 bits). */
constexpr plat_u32 Q_SYNC = 0x800001;
constexpr plat_u32 Q_QUOTAON = 0x800002;
constexpr plat_u32 Q_GETFMT = 0x800004;
constexpr plat_u32 Q_GETINFO = 0x800005;
constexpr plat_u32 Q_SETINFO = 0x800006;
constexpr plat_u32 Q_GETQUOTA = 0x800007;
constexpr plat_u32 Q_SETQUOTA = 0x800008;
constexpr plat_u32 Q_XGETQUOTA = 0x5803;
constexpr plat_u32 Q_XSETQLIM = 0x5804;

struct quotactl_cmd {
	plat_u32 sub_command;
	plat_u16 code;
};

constexpr quotactl_cmd QUOTACTL_CMDS[] = {
	{Q_SYNC, 0x80},       {Q_QUOTAON, 0x1},   {0x800003, 0x2} /* Q_QUOTAOFF */,
	{Q_GETFMT, 0x4},      {Q_GETINFO, 0x8},   {Q_SETINFO, 0x10},
	{Q_GETQUOTA, 0x20},   {Q_SETQUOTA, 0x40}, {0x5801, 0x100} /* Q_XQUOTAON */,
	{0x5802, 0x200} /* Q_XQUOTAOFF */,         {Q_XGETQUOTA, 0x400},
	{Q_XSETQLIM, 0x800},  {0x5805, 0x1000} /* Q_XGETQSTAT */,
	{0x5806, 0x2000} /* Q_XQUOTARM */,         {0x5807, 0x4000} /* Q_XQUOTASYNC */,
};

/* The quota format identifiers 1 to 4; every other value is
 * "QFMT_NOT_USED". */
constexpr plat_u8 QFMT_NOT_USED = 0x1;
constexpr plat_u8 QUOTA_FORMATS[] = {0, 0x2, 0x4, 0x1, 0x8};

/* The kernel's if_dqblk and if_dqinfo records. */
struct if_dqblk_record {
	plat_u64 bhardlimit;
	plat_u64 bsoftlimit;
	plat_u64 curspace;
	plat_u64 ihardlimit;
	plat_u64 isoftlimit;
	plat_u64 curinodes;
	plat_u64 btime;
	plat_u64 itime;
	plat_u32 valid;
	plat_u32 pad;
};
static_assert(sizeof(if_dqblk_record) == 72, "the kernel's if_dqblk");

struct if_dqinfo_record {
	plat_u64 bgrace;
	plat_u64 igrace;
	plat_u32 flags;
	plat_u32 valid;
};
static_assert(sizeof(if_dqinfo_record) == 24, "the kernel's if_dqinfo");

constexpr plat_u32 QIF_BLIMITS = 0x1, QIF_SPACE = 0x2, QIF_ILIMITS = 0x4, QIF_BTIME = 0x10,
		   QIF_ITIME = 0x20;
constexpr plat_u32 IIF_BGRACE = 0x1, IIF_IGRACE = 0x2, IIF_FLAGS = 0x4;

/* A value reported only when its validity bit is set. */
plat_u64 if_valid(plat_u32 valid, plat_u32 bit, plat_u64 v)
{
	return (valid & bit) ? v : 0;
}

/* The sub-command, from the low 32 bits of the register: the C library
 * passes the int command sign-extended. */
plat_u32 quotactl_sub_command(plat_u64 cmd)
{
	return (plat_u32)cmd >> 8;
}

/* keyctl's dynamic argument variants (keyctl_dynamic_param). */
constexpr plat_u8 KEY_NUMBER = 0;
constexpr plat_u8 KEY_STRING = 1;

/* What one keyctl argument register means: N (a number), S (a user
 * string) or Z (not used: the number 0). */
enum key_arg : plat_u8 { Z, N, S };

struct keyctl_shape {
	key_arg arg[4]; /* args[1] to args[4] */
};

/* Operations 0 to 32; every operation above is all Z. */
constexpr keyctl_shape KEYCTL_SHAPES[] = {
	{{N, N, Z, Z}}, /*  0 KEYCTL_GET_KEYRING_ID */
	{{S, Z, Z, Z}}, /*  1 KEYCTL_JOIN_SESSION_KEYRING */
	{{N, N, N, Z}}, /*  2 KEYCTL_UPDATE */
	{{N, Z, Z, Z}}, /*  3 KEYCTL_REVOKE */
	{{N, N, N, Z}}, /*  4 KEYCTL_CHOWN */
	{{N, N, Z, Z}}, /*  5 KEYCTL_SETPERM */
	{{N, N, N, Z}}, /*  6 KEYCTL_DESCRIBE */
	{{N, Z, Z, Z}}, /*  7 KEYCTL_CLEAR */
	{{N, N, Z, Z}}, /*  8 KEYCTL_LINK */
	{{N, N, Z, Z}}, /*  9 KEYCTL_UNLINK */
	{{N, S, S, N}}, /* 10 KEYCTL_SEARCH */
	{{N, N, N, Z}}, /* 11 KEYCTL_READ */
	{{N, N, N, N}}, /* 12 KEYCTL_INSTANTIATE */
	{{N, N, N, Z}}, /* 13 KEYCTL_NEGATE */
	{{N, Z, Z, Z}}, /* 14 KEYCTL_SET_REQKEY_KEYRING */
	{{N, N, Z, Z}}, /* 15 KEYCTL_SET_TIMEOUT */
	{{N, Z, Z, Z}}, /* 16 KEYCTL_ASSUME_AUTHORITY */
	{{N, N, N, Z}}, /* 17 KEYCTL_GET_SECURITY */
	{{Z, Z, Z, Z}}, /* 18 KEYCTL_SESSION_TO_PARENT */
	{{N, N, N, N}}, /* 19 KEYCTL_REJECT */
	{{N, N, N, N}}, /* 20 KEYCTL_INSTANTIATE_IOV */
	{{N, Z, Z, Z}}, /* 21 KEYCTL_INVALIDATE */
	{{N, N, Z, Z}}, /* 22 KEYCTL_GET_PERSISTENT */
	{{N, N, N, N}}, /* 23 KEYCTL_DH_COMPUTE */
	{{N, N, S, Z}}, /* 24 KEYCTL_PKEY_QUERY */
	{{N, S, N, N}}, /* 25 KEYCTL_PKEY_ENCRYPT */
	{{N, S, N, N}}, /* 26 KEYCTL_PKEY_DECRYPT */
	{{N, S, N, N}}, /* 27 KEYCTL_PKEY_SIGN */
	{{N, S, N, N}}, /* 28 KEYCTL_PKEY_VERIFY */
	{{N, S, S, Z}}, /* 29 KEYCTL_RESTRICT_KEYRING */
	{{N, N, N, N}}, /* 30 KEYCTL_MOVE */
	{{N, N, Z, Z}}, /* 31 KEYCTL_CAPABILITIES */
	{{N, N, N, Z}}, /* 32 KEYCTL_WATCH_KEY */
};

constexpr keyctl_shape KEYCTL_UNUSED = {{Z, Z, Z, Z}};

} // namespace

plat_u32 mount_flags_to_event(plat_u64 flags)
{
	if (((flags >> 16) & 0xffff) == MS_MGC_VAL)
		return (plat_u32)(flags & MS_MGC_MASK);
	return (plat_u32)flags;
}

plat_u16 quotactl_cmd_to_event(plat_u64 cmd)
{
	const plat_u32 sub = quotactl_sub_command(cmd);
	for (const quotactl_cmd &c : QUOTACTL_CMDS) {
		if (c.sub_command == sub)
			return c.code;
	}
	return 0;
}

plat_u8 quotactl_type_to_event(plat_u64 cmd)
{
	switch (cmd & 0xff) {
	case 0: return 1; /* USRQUOTA */
	case 1: return 2; /* GRPQUOTA */
	default: return 0;
	}
}

plat_u8 quota_format_to_event(plat_u64 fmt)
{
	constexpr plat_u64 count = sizeof(QUOTA_FORMATS) / sizeof(QUOTA_FORMATS[0]);
	return fmt >= 1 && fmt < count ? QUOTA_FORMATS[fmt] : QFMT_NOT_USED;
}

int f_sys_mount_x(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	constexpr plat_u32 E = PPME_MOUNT_X;
	ORVIK_TRY((push_number<E, 0>(ctx, ret_value(ctx))));
	ORVIK_TRY((push_user_string<E, 1>(ctx, ctx->args[0]))); /* dev */
	ORVIK_TRY((push_user_string<E, 2>(ctx, ctx->args[1]))); /* dir */
	ORVIK_TRY((push_user_string<E, 3>(ctx, ctx->args[2]))); /* type */
	return push_number<E, 4>(ctx, mount_flags_to_event(ctx->args[3]));
}

namespace {

/* umount and umount2: res and the name. */
template <plat_u32 E>
int umount_common(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	ORVIK_TRY((push_number<E, 0>(ctx, ret_value(ctx))));
	return push_user_string<E, 1>(ctx, ctx->args[0]);
}

} // namespace

int f_sys_umount_x(filler_context *ctx)
{
	return umount_common<PPME_UMOUNT_X>(ctx);
}

int f_sys_umount2_x(filler_context *ctx)
{
	ORVIK_TRY(umount_common<PPME_UMOUNT2_X>(ctx));
	/* MNT_FORCE, MNT_DETACH, MNT_EXPIRE, UMOUNT_NOFOLLOW */
	return push_number<PPME_UMOUNT2_X, 2>(ctx, ctx->args[1] & 0xf);
}

/* fsconfig(fd, cmd, key, value, aux): the value by the command's kind. */
int f_sys_fsconfig_x(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	constexpr plat_u32 E = PPME_FSCONFIG_X;
	const plat_s64 res = (plat_s64)ret_value(ctx);
	const plat_u32 cmd = (plat_u32)ctx->args[1];

	ORVIK_TRY((push_numbers<E, 0>(ctx, {(plat_u64)res, arg_int(ctx->args[0]), cmd})));
	ORVIK_TRY((push_user_string<E, 3>(ctx, ctx->args[2])));
	if (res >= 0 && cmd == FSCONFIG_SET_BINARY) {
		ORVIK_TRY((write_user_mem<E, 4>(ctx, (plat_uptr)ctx->args[3], (plat_u32)ctx->args[4])));
		ORVIK_TRY((push_empty_param<E, 5>(ctx)));
	} else if (res >= 0 && (cmd == FSCONFIG_SET_STRING || cmd == FSCONFIG_SET_PATH ||
				cmd == FSCONFIG_SET_PATH_EMPTY)) {
		ORVIK_TRY((push_empty_param<E, 4>(ctx)));
		ORVIK_TRY((push_user_string<E, 5>(ctx, ctx->args[3])));
	} else {
		ORVIK_TRY((push_empty_param<E, 4>(ctx)));
		ORVIK_TRY((push_empty_param<E, 5>(ctx)));
	}
	return push_number<E, 6>(ctx, ctx->args[4]);
}

/* init_module(image, len, uargs): the image's first bytes, as far as the
 * room of the record allows (no snapshot length applies to it). */
int f_sys_init_module_x(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	constexpr plat_u32 E = PPME_INIT_MODULE_X;
	ORVIK_TRY((push_number<E, 0>(ctx, ret_value(ctx))));
	ctx->enforce_snaplen = false;
	ORVIK_TRY((write_user_mem<E, 1>(ctx, (plat_uptr)ctx->args[0], (plat_u32)ctx->args[1])));
	ORVIK_TRY((push_number<E, 2>(ctx, ctx->args[1])));
	return push_user_string<E, 3>(ctx, ctx->args[2]);
}

int f_sys_finit_module_x(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	constexpr plat_u32 E = PPME_FINIT_MODULE_X;
	ORVIK_TRY((push_numbers<E, 0>(ctx, {ret_value(ctx), arg_int(ctx->args[0])})));
	ORVIK_TRY((push_user_string<E, 2>(ctx, ctx->args[1])));
	/* MODULE_INIT_IGNORE_MODVERSIONS, _VERMAGIC, _COMPRESSED_FILE */
	return push_number<E, 3>(ctx, ctx->args[2] & 7);
}

int f_sys_delete_module_x(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	constexpr plat_u32 E = PPME_DELETE_MODULE_X;
	ORVIK_TRY((push_number<E, 0>(ctx, ret_value(ctx))));
	ORVIK_TRY((push_user_string<E, 1>(ctx, ctx->args[0])));
	return push_number<E, 2>(ctx, translate_flags(DELETE_MODULE_FLAGS, ctx->args[1]));
}

/* quotactl(cmd, special, id, addr): the record the sub-command reads or
 * writes. The sub-commands that need a record drop the event when it
 * cannot be read. */
int f_sys_quotactl_x(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	constexpr plat_u32 E = PPME_QUOTACTL_X;
	const plat_u32 sub = quotactl_sub_command(ctx->args[0]);
	const plat_u64 addr = ctx->args[3];

	ORVIK_TRY((push_number<E, 0>(ctx, ret_value(ctx))));
	ORVIK_TRY((push_user_string<E, 1>(ctx, ctx->args[1])));
	if (sub == Q_QUOTAON)
		ORVIK_TRY((push_user_string<E, 2>(ctx, addr)));
	else
		ORVIK_TRY((push_empty_param<E, 2>(ctx)));

	if_dqblk_record blk = {};
	if (sub == Q_GETQUOTA || sub == Q_SETQUOTA) {
		if (!read_user(&blk, addr))
			return STATUS_BAD_USER_MEMORY;
	}
	ORVIK_TRY((push_numbers<E, 3>(ctx, {
		if_valid(blk.valid, QIF_BLIMITS, blk.bhardlimit),
		if_valid(blk.valid, QIF_BLIMITS, blk.bsoftlimit),
		if_valid(blk.valid, QIF_SPACE, blk.curspace),
		if_valid(blk.valid, QIF_ILIMITS, blk.ihardlimit),
		if_valid(blk.valid, QIF_ILIMITS, blk.isoftlimit),
		if_valid(blk.valid, QIF_BTIME, blk.btime),
		if_valid(blk.valid, QIF_ITIME, blk.itime),
	})));

	if_dqinfo_record info = {};
	if (sub == Q_GETINFO || sub == Q_SETINFO) {
		if (!read_user(&info, addr))
			return STATUS_BAD_USER_MEMORY;
	}
	ORVIK_TRY((push_numbers<E, 10>(ctx, {
		if_valid(info.valid, IIF_BGRACE, info.bgrace),
		if_valid(info.valid, IIF_IGRACE, info.igrace),
		if_valid(info.valid, IIF_FLAGS, info.flags),
	})));

	plat_u8 fmt_out = QFMT_NOT_USED;
	if (sub == Q_GETFMT) {
		plat_u32 fmt;
		if (!read_user(&fmt, addr))
			return STATUS_BAD_USER_MEMORY;
		fmt_out = quota_format_to_event(fmt);
	}
	ORVIK_TRY((push_numbers<E, 13>(ctx, {fmt_out, quotactl_cmd_to_event(ctx->args[0]),
					    quotactl_type_to_event(ctx->args[0])})));

	plat_u64 id = 0;
	plat_u8 quota_fmt = QFMT_NOT_USED;
	if (sub == Q_GETQUOTA || sub == Q_SETQUOTA || sub == Q_XGETQUOTA || sub == Q_XSETQLIM)
		id = arg_u32(ctx->args[2]);
	else if (sub == Q_QUOTAON && ctx->args[2] >= 1 && ctx->args[2] <= 4)
		quota_fmt = quota_format_to_event(ctx->args[2]);
	return push_numbers<E, 16>(ctx, {id, quota_fmt});
}

int f_sys_keyctl_x(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	const plat_u32 op = (plat_u32)ctx->args[0];
	constexpr plat_u32 count = sizeof(KEYCTL_SHAPES) / sizeof(KEYCTL_SHAPES[0]);
	const keyctl_shape &shape = op < count ? KEYCTL_SHAPES[op] : KEYCTL_UNUSED;

	constexpr plat_u32 E = PPME_KEYCTL_X;
	static_assert(catalogue_place<E, 2>::type == VT_DYNAMIC &&
			      catalogue_place<E, 5>::type == VT_DYNAMIC &&
			      catalogue_nparams(E) == 6,
		      "keyctl's four arguments are dynamic");
	ORVIK_TRY((push_numbers<E, 0>(ctx, {arg_int(ret_value(ctx)), op})));
	for (int i = 0; i < 4; i++) {
		const plat_u64 reg = ctx->args[i + 1];
		switch (shape.arg[i]) {
		case S:
			ORVIK_TRY(write_user_variant(ctx, (plat_uptr)reg, 0, KEY_STRING));
			break;
		case N:
			ORVIK_TRY(write_number_variant(ctx, reg, KEY_NUMBER));
			break;
		default:
			ORVIK_TRY(write_number_variant(ctx, 0, KEY_NUMBER));
			break;
		}
	}
	return STATUS_OK;
}

int f_sys_bpf_x(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<PPME_BPF_X, 0>(ctx, {ret_value(ctx), ctx->args[0]});
}

int f_sys_memfd_create_x(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	constexpr plat_u32 E = PPME_MEMFD_CREATE_X;
	ORVIK_TRY((push_number<E, 0>(ctx, ret_value(ctx))));
	ORVIK_TRY((push_user_string<E, 1>(ctx, ctx->args[0])));
	/* MFD_CLOEXEC, MFD_ALLOW_SEALING, MFD_HUGETLB */
	return push_number<E, 2>(ctx, ctx->args[1] & 7);
}

int f_sys_ioctl_x(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<PPME_IOCTL_X, 0>(
		ctx, {ret_value(ctx), arg_int(ctx->args[0]), ctx->args[1], ctx->args[2]});
}

/* userfaultfd(flags): O_CLOEXEC and O_NONBLOCK in the file_flags encoding
 * its parameter is declared with, by the open calls' translation. */
int f_sys_userfaultfd_x(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<PPME_USERFAULTFD_X, 0>(ctx,
						   {ret_value(ctx), open_flags_to_event(ctx->args[0])});
}

/* process_vm_readv(pid, local, liovcnt, remote, riovcnt, flags) and
 * process_vm_writev: the bytes moved, gathered from the caller's own
 * (local) buffers. args[0] is a pid, so no descriptor's socket decides the
 * snapshot length. */
static_assert(catalogue_layout_is<PPME_PROCESS_VM_READV_X, VT_INT64, VT_PID, VT_BYTES>() &&
		      catalogue_layout_is<PPME_PROCESS_VM_WRITEV_X, VT_INT64, VT_PID, VT_BYTES>(),
	      "process_vm_readv and process_vm_writev share their layout");

int f_sys_process_vm_readv_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_PROCESS_VM_READV_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	const plat_s64 res = (plat_s64)ret_value(ctx);

	ORVIK_TRY((push_numbers<E, 0>(ctx, {(plat_u64)res, arg_int(ctx->args[0])})));
	if (res < 1)
		return push_empty_param<E, 2>(ctx);
	return parse_readv_writev_bufs(ctx, (plat_uptr)ctx->args[1], ctx->args[2], res,
				       IOV_PUSH_DATA | IOV_NOT_A_DESCRIPTOR);
}

int f_sys_process_vm_writev_x(filler_context *ctx)
{
	return f_sys_process_vm_readv_x(ctx);
}
