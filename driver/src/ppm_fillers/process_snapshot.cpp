/*
 * Shared pieces of the process snapshot (see process_snapshot.h).
 */
#include "process_snapshot.h"
#include "cgroup_list_cache.h"
#include "../platform/log.h"
#include "../ppm_events/param_run.h"
#include "../ppm_events/param_writer.h"
#include "../tables/event_abi.h"
#include "../tables/event_codes.h"
#include "write_param.h"

namespace {

/* The helpers below write the places every snapshot event has alike by
 * clone's code: the clone events share clone's layout and execveat's is
 * execve's but the filename (process_fillers.cpp holds them to it), and
 * exe, args, comm and cgroups have the same types in clone and execve. */
constexpr bool execve_has_clone_type_at(plat_u32 i)
{
	return catalogue_param_type(PPME_EXECVE_X, i) == catalogue_param_type(PPME_CLONE_X, i);
}
static_assert(execve_has_clone_type_at(1) && execve_has_clone_type_at(2) && execve_has_clone_type_at(13) &&
		      execve_has_clone_type_at(14),
	      "exe, args, comm and cgroups are alike in the clone and the exec events");

/* The cgroup subsystems of the process events, in the order of the list. */
const char *const k_cgroup_subsystems[] = {
	"cpuset", "cpu", "cpuacct", "io", "memory", "devices", "freezer",
	"net_cls", "perf_event", "net_prio", "hugetlb", "pids", "rdma", "misc",
};
constexpr plat_u32 CGROUP_SUBSYSTEM_COUNT = sizeof(k_cgroup_subsystems) / sizeof(k_cgroup_subsystems[0]);
static_assert(CGROUP_SUBSYSTEM_COUNT == PLAT_CGROUP_LIST_LEN, "one name per list entry");

plat_u32 string_length(const char *s)
{
	plat_u32 n = 0;
	while (s[n])
		n++;
	return n;
}

// Returns max when no 0 byte is found, and never reads s[max].
plat_u32 bounded_length(const plat_u8 *s, plat_u32 max)
{
	plat_u32 n = 0;
	while (n < max && s[n])
		n++;
	return n;
}

} // namespace

plat_u32 accumulate_argv_or_env(plat_uptr array, plat_u8 *dst)
{
	if (!array) {
		dst[0] = 0;
		return 0;
	}

	plat_u32 total = 0;
	for (plat_u32 n = 0; n < MAX_ARRAY_POINTERS; n++) {
		plat_u64 str = 0;
		if (ppm_copy_from_user(&str, array, sizeof(str)) != 0 || str == 0)
			break;
		// The returned count has to include the string's 0 byte: "ls" and "-l" take 3 + 3 = 6
		// bytes, and the next string starts at dst + total. The room passed is at least 1, since a
		// full page returns below.
		plat_s64 copied = ppm_strncpy_from_user(reinterpret_cast<char *>(dst + total),
						       (plat_uptr)str, STRING_STORAGE_SIZE - total);
		/* A string that cannot be read ends the walk: a call given
		 * such an array fails, and an array of bad pointers must not
		 * keep the probe going. */
		if (copied < 0)
			break;
		total += (plat_u32)copied;
		if (total > STRING_STORAGE_SIZE - 1) {
			dst[STRING_STORAGE_SIZE - 1] = 0;
			return STRING_STORAGE_SIZE;
		}
		array += sizeof(str);
		// The address can wrap to 0 at the top of the address space; the walk ends there instead
		// of starting again from the bottom.
		if (array == 0)
			break;
	}

	if (total) {
		dst[total - 1] = 0;
		return total;
	}
	dst[0] = 0;
	return 0;
}

namespace {

/* A path the list holds already, by its cgroup. */
struct known_cgroup {
	const void *cgroup;
	const plat_u8 *path;
	plat_u32 len;
};

/* The path of a cgroup the list holds: copied into dst as the path door
 * would write it into a buffer of size bytes (its length; more than the
 * room when it does not fit, which ends the list as before). */
int copy_known_path(const known_cgroup &k, plat_u8 *dst, plat_u32 size)
{
	if (k.len < size)
		__builtin_memmove(dst, k.path, k.len);
	return (int)k.len;
}

/* Appends "name=path" and a 0 byte for one cgroup at dst, where *free
 * bytes are left; 0 when appended, 1 when the list must stop here. known
 * holds the *nknown paths appended so far. */
int append_cgroup(const void *cgroup, const char *name, plat_u8 *dst, plat_u32 *free,
		  known_cgroup *known, plat_u32 *nknown)
{
	const plat_u32 name_len = string_length(name);

	/* Even the shortest path ("/") would not fit after "name=". */
	if (*free < name_len + 3)
		return 1;
	if (!cgroup)
		return 1;

	/* Subsystems that name one cgroup share its path: made once. */
	const known_cgroup *same = nullptr;
	for (plat_u32 i = 0; i < *nknown && !same; i++)
		if (known[i].cgroup == cgroup)
			same = &known[i];
	int n = same ? copy_known_path(*same, dst, *free)
		     : plat_cgroup_path(cgroup, reinterpret_cast<char *>(dst), *free);

	const bool failed = n < 0;
	const plat_u32 path_len = failed ? 2 : (plat_u32)n;
	if ((plat_u64)path_len + name_len + 2 > *free)
		return 1;

	if (failed)
		__builtin_memcpy(dst + name_len + 1, "NA", 2);
	else
		__builtin_memmove(dst + name_len + 1, dst, path_len);
	__builtin_memcpy(dst, name, name_len);
	dst[name_len] = '=';
	dst[name_len + 1 + path_len] = 0;
	*free -= path_len + name_len + 2;
	if (!failed && !same)
		known[(*nknown)++] = {cgroup, dst + name_len + 1, path_len};
	return 0;
}

/* The cgroup list of the cgroups of set in storage (STRING_STORAGE_SIZE
 * bytes); returns its length. */
plat_u32 build_cgroup_list(const plat_task_cgroups *set, plat_u8 *storage)
{
	plat_u32 free = STRING_STORAGE_SIZE;
	known_cgroup known[CGROUP_SUBSYSTEM_COUNT];
	plat_u32 nknown = 0;

	storage[0] = 0;
	for (plat_u32 i = 0; i < CGROUP_SUBSYSTEM_COUNT; i++) {
		/* A subsystem the running kernel lacks has no entry. */
		if (set->lacking & (1U << i))
			continue;
		if (append_cgroup(set->cgroup[i], k_cgroup_subsystems[i],
				  storage + (STRING_STORAGE_SIZE - free), &free, known, &nknown))
			break;
	}
	return STRING_STORAGE_SIZE - free;
}

/* The catalogue's type of parameter i of the context's event. */
plat_u32 param_type(const filler_context *ctx, plat_u32 i)
{
	return g_event_info[ctx->event_type].params[i].type;
}

/* The next parameter is the len bytes placed at the writer's place. */
void take_placed_param(filler_context *ctx, plat_u32 len)
{
	const plat_u16 entry = (plat_u16)len;

	__builtin_memcpy(ctx->record_body + 2 * ctx->params_written, &entry, sizeof(entry));
	ctx->data_offset += len;
	ctx->data_room -= len;
	ctx->params_written += 1;
}

/* A kept list as the next parameter: copied straight to the writer's
 * place where write_kernel_mem would write it whole, else by it. */
int write_kept_list(filler_context *ctx, const plat_u8 *list, plat_u32 len)
{
	const plat_u32 i = ctx->params_written;

	if (i < ctx->params_expected && param_type(ctx, i) == VT_BYTES && ctx->data_room > len) {
		__builtin_memcpy(ctx->record_body + ctx->data_offset, list, len);
		take_placed_param(ctx, len);
		return STATUS_OK;
	}
	return write_kernel_mem<PPME_CLONE_X, 14>(ctx, list, len);
}

/* The list of t made afresh in string_storage, kept in cache (when there
 * is one and the list may be kept). Out of line: the cgroups' handles and
 * ids are a large frame, which the kernel clears on every call, and a
 * kept list needs none of it. */
__attribute__((__noinline__)) int write_fresh_cgroup_list(filler_context *ctx, const plat_task *t,
							   cgroup_list_cache *cache)
{
	plat_task_cgroups set;

	plat_task_read_cgroups(t, &set);
	const plat_u32 len = build_cgroup_list(&set, ctx->string_storage);
	if (cache)
		cgroup_list_cache_keep(cache, &set, ctx->string_storage, len);
	return write_kernel_mem<PPME_CLONE_X, 14>(ctx, ctx->string_storage, len);
}

} // namespace

int write_cgroup_list(filler_context *ctx, const plat_task *t)
{
	cgroup_list_cache *cache = cgroup_list_cache_here();

	if (cache && cgroup_list_cache_holds(cache, t))
		return write_kept_list(ctx, cache->list, cache->len);
	return write_fresh_cgroup_list(ctx, t, cache);
}

plat_u32 ppm_get_tty(const plat_task *t)
{
	plat_task_tty tty = {};

	if (plat_task_read_tty(t, &tty) != 0)
		return 0;
	// The index is added to the packed number, not to the minor alone, so major and minor are
	// taken out again below.
	const plat_u32 dev = ((tty.major << 20) | tty.minor_start) + tty.index;
	const plat_u32 major = dev >> 20;
	const plat_u32 minor = dev & 0xfffff;
	// The low 8 bits of the minor stay at the bottom, the major starts at bit 8 and the rest of
	// the minor at bit 20. Major 136, minor 3 gives 0x8803; major 4, minor 300 (0x12c) gives
	// 0x10042c.
	return (minor & 0xff) | (major << 8) | ((minor & ~0xffU) << 12);
}

int write_argument_block(filler_context *ctx, plat_u8 *block, plat_u32 len)
{
	if (len == 0) {
		block[0] = 0;
		int res = write_kernel_string<PPME_CLONE_X, 1>(ctx, reinterpret_cast<const char *>(block));
		if (res != STATUS_OK)
			return res;
		return write_kernel_mem<PPME_CLONE_X, 2>(ctx, nullptr, 0);
	}

	plat_u32 exe_len = bounded_length(block, len);
	if (exe_len < len)
		exe_len++;
	int res = write_kernel_string<PPME_CLONE_X, 1>(ctx, reinterpret_cast<const char *>(block));
	if (res != STATUS_OK)
		return res;
	return write_kernel_mem<PPME_CLONE_X, 2>(ctx, block + exe_len, len - exe_len);
}

namespace {

/* Copies the argument (or environment) area [start, end) of the current
 * address space into string_storage, at most STRING_STORAGE_SIZE bytes,
 * its last byte set to 0; 0 when the area is empty or unreadable. */
plat_u32 copy_user_area(filler_context *ctx, plat_uptr start, plat_uptr end)
{
	plat_u64 len = end - start;

	if (len > STRING_STORAGE_SIZE)
		len = STRING_STORAGE_SIZE;
	if (len == 0 || ppm_copy_from_user(ctx->string_storage, start, len) != 0) {
		ctx->string_storage[0] = 0;
		return 0;
	}
	// An area cut to the page may end in the middle of a string, so its last byte is given up for
	// the 0.
	ctx->string_storage[len - 1] = 0;
	return (plat_u32)len;
}


/* The area [start, end) of the current address space read straight into
 * the record at the writer's place, as copy_user_area reads it into
 * string_storage: cut to STRING_STORAGE_SIZE bytes, its last byte set to
 * 0. Its length; 0 when it is empty or unreadable (nothing placed); -1,
 * with nothing read, when the record's room might cut it or the writer
 * would refuse the next parameter. */
plat_s64 place_user_area(filler_context *ctx, plat_uptr start, plat_uptr end, plat_u32 nparams)
{
	plat_u64 len = end - start;

	if (len > STRING_STORAGE_SIZE)
		len = STRING_STORAGE_SIZE;
	if (ctx->params_written + nparams > ctx->params_expected || ctx->data_room == 0)
		return -1;
	if (len == 0)
		return 0;
	if (ctx->data_room <= len)
		return -1;
	plat_u8 *dst = ctx->record_body + ctx->data_offset;
	if (ppm_copy_user_to_ring(dst, start, len) != 0)
		return 0;
	dst[len - 1] = 0;
	return (plat_s64)len;
}

} // namespace

int write_argument_area(filler_context *ctx, plat_uptr start, plat_uptr end)
{
	const plat_u32 i = ctx->params_written;
	const plat_s64 len = i + 2 <= ctx->params_expected && param_type(ctx, i) == VT_STRING &&
				     param_type(ctx, i + 1) == VT_BYTES
			     ? place_user_area(ctx, start, end, 2)
			     : -1;

	if (len > 0) {
		/* The first string is exe (the area's last byte is 0), the
		 * rest args: what the writer makes of the block, since the
		 * room holds the whole area. */
		const plat_u32 exe_len =
			(plat_u32)__builtin_strlen(reinterpret_cast<const char *>(ctx->record_body + ctx->data_offset)) + 1;
		take_placed_param(ctx, exe_len);
		take_placed_param(ctx, (plat_u32)len - exe_len);
		return STATUS_OK;
	}
	const plat_u32 block = len == 0 ? 0 : copy_user_area(ctx, start, end);
	return write_argument_block(ctx, ctx->string_storage, block);
}

int write_environment_area(filler_context *ctx, plat_uptr start, plat_uptr end)
{
	const plat_u32 i = ctx->params_written;
	const plat_s64 len = i < ctx->params_expected && param_type(ctx, i) == VT_BYTES
				     ? place_user_area(ctx, start, end, 1)
				     : -1;

	if (len >= 0) {
		take_placed_param(ctx, (plat_u32)len);
		return STATUS_OK;
	}
	return write_kernel_mem<PPME_EXECVE_X, 15>(ctx, ctx->string_storage, copy_user_area(ctx, start, end));
}

namespace {

/* vm_size, vm_rss and vm_swap in KiB. */
struct memory_sizes {
	plat_u64 size, rss, swap;
};

memory_sizes sizes_of(const plat_task_mem *mem)
{
	if (!mem->has_mm)
		return {0, 0, 0};
	return {pages_to_kib(mem->total_vm), pages_to_kib(mem->rss_file + mem->rss_anon + mem->rss_shmem),
		pages_to_kib(mem->swap_ents)};
}

/* The fdlimit type: signed in the clone events, unsigned in the execs. */
template <plat_u32 E>
constexpr plat_u32 fdlimit_type = (E == PPME_EXECVE_X || E == PPME_EXECVEAT_X) ? VT_UINT64 : VT_INT64;

/* tid to vm_swap (3 to 12) of event E in two runs around the empty cwd;
 * another event gets the same bytes value by value. */
template <plat_u32 E>
int put_ids_and_counters(filler_context *ctx, const plat_task_ids *ids, plat_u64 nofile_cur,
			 const plat_task_mem *mem)
{
	const memory_sizes m = sizes_of(mem);

	ORVIK_TRY((param_run<E, 3, VT_PID, VT_PID, VT_PID>::put(ctx, (plat_s64)ids->pid, (plat_s64)ids->tgid,
								 (plat_s64)ids->ptid)));
	ORVIK_TRY((push_empty_param<E, 6>(ctx)));
	return param_run<E, 7, fdlimit_type<E>, VT_UINT64, VT_UINT64, VT_UINT32, VT_UINT32,
			 VT_UINT32>::put(ctx, nofile_cur, mem->maj_flt, mem->min_flt, m.size, m.rss, m.swap);
}

template <plat_u32 E>
int put_clone_tail(filler_context *ctx, const clone_tail *t)
{
	return param_run<E, 15, VT_FLAGS32, VT_UINT32, VT_UINT32, VT_PID, VT_PID, VT_UINT64>::put(
		ctx, t->flags, t->uid, t->gid, (plat_s64)t->vtid, (plat_s64)t->vpid, t->pidns_init_start_ts);
}

/* The command name as the next parameter: the whole array copied at once
 * where the room holds it (what the string writer makes of it then: the
 * name and its 0 byte, the bytes after them left to the next parameter),
 * else by the string writer. */
int write_comm(filler_context *ctx, const char (&comm)[sizeof(plat_task_ids::comm)])
{
	const plat_u32 i = ctx->params_written;

	if (i < ctx->params_expected && param_type(ctx, i) == VT_STRING && ctx->data_room >= sizeof(comm)) {
		__builtin_memcpy(ctx->record_body + ctx->data_offset, comm, sizeof(comm));
		take_placed_param(ctx, (plat_u32)__builtin_strlen(comm) + 1);
		return STATUS_OK;
	}
	return write_kernel_string<PPME_CLONE_X, 13>(ctx, comm);
}

} // namespace

int write_memory_sizes(filler_context *ctx, const plat_task_mem *mem)
{
	const memory_sizes m = sizes_of(mem);

	ORVIK_TRY((write_number<PPME_SCHEDSWITCH_E, 3>(ctx, m.size)));
	ORVIK_TRY((write_number<PPME_SCHEDSWITCH_E, 4>(ctx, m.rss)));
	return write_number<PPME_SCHEDSWITCH_E, 5>(ctx, m.swap);
}

int write_ids_to_cgroups(filler_context *ctx, const plat_task_ids *ids, plat_u64 nofile_cur,
			 const plat_task_mem *mem, const plat_task *cgroup_task)
{
	int res;

	switch (ctx->event_type) {
#define PUT_IDS_CASE(e) \
	case e:         \
		res = put_ids_and_counters<e>(ctx, ids, nofile_cur, mem); \
		break;
	PROCESS_SNAPSHOT_EVENTS(PUT_IDS_CASE)
#undef PUT_IDS_CASE
	default:
		res = put_ids_and_counters<PPME_CLONE_X>(ctx, ids, nofile_cur, mem);
		break;
	}
	if (res != STATUS_OK)
		return res;
	if ((res = write_comm(ctx, ids->comm)) != STATUS_OK)
		return res;
	return write_cgroup_list(ctx, cgroup_task);
}

int write_clone_tail(filler_context *ctx, const clone_tail *t)
{
	switch (ctx->event_type) {
#define PUT_CLONE_TAIL_CASE(e) \
	case e:                \
		return put_clone_tail<e>(ctx, t);
	CLONE_SNAPSHOT_EVENTS(PUT_CLONE_TAIL_CASE)
#undef PUT_CLONE_TAIL_CASE
	default:
		return put_clone_tail<PPME_CLONE_X>(ctx, t);
	}
}

namespace {

bool is_memfd_name(const char prefix[8])
{
	const char want[] = "memfd:";
	// Six characters are compared, without the 0 of want, so whatever follows the colon is
	// accepted.
	for (int i = 0; i < 6; i++)
		if (prefix[i] != want[i])
			return false;
	return true;
}

plat_u32 exe_flags(const plat_exe_facts &exe)
{
	if (!exe.present || !exe.has_inode)
		return 0;
	plat_u32 flags = 0;
	if (exe.writable)
		flags |= PPM_EXE_WRITABLE;
	if (exe.dentry_is_root && is_memfd_name(exe.name_prefix))
		flags |= PPM_EXE_FROM_MEMFD;
	// The two layer flags exclude each other, but either can join the others: a writable file in
	// the upper layer gives 0x1 | 0x2 = 0x3.
	if (exe.overlay_layer == 1)
		flags |= PPM_EXE_UPPER_LAYER;
	else if (exe.overlay_layer == 2)
		flags |= PPM_EXE_LOWER_LAYER;
	return flags;
}

} // namespace

namespace {

/* tty to uid (16 to 26) of exec event E as one run, then the path, then
 * pgid and gid as another. */
template <plat_u32 E>
int put_exec_tail(filler_context *ctx, const plat_task_ids *ids, const plat_task_creds *creds,
		  const plat_exe_facts *exe, plat_u32 tty)
{
	const bool has_file = exe->present;
	const bool has_inode = has_file && exe->has_inode;
	int res = param_run<E, 16, VT_UINT32, VT_PID, VT_UID, VT_FLAGS32, VT_UINT64, VT_UINT64, VT_UINT64,
			    VT_UINT64, VT_ABSTIME, VT_ABSTIME, VT_UID>::put(
		ctx, tty, (plat_s64)ids->vpgid, creds->loginuid, exe_flags(*exe),
		creds->cap_inheritable & CAP_SET_MASK, creds->cap_permitted & CAP_SET_MASK,
		creds->cap_effective & CAP_SET_MASK, has_inode ? exe->ino : 0, has_inode ? exe->ctime_ns : 0,
		has_inode ? exe->mtime_ns : 0, creds->euid);
	if (res != STATUS_OK)
		return res;
	if (has_file && exe->path_off >= 0 && (plat_u32)exe->path_off < STRING_STORAGE_SIZE)
		res = write_kernel_string<E, 27>(ctx, reinterpret_cast<const char *>(ctx->string_storage) +
							    exe->path_off);
	else
		res = push_empty_param<E, 27>(ctx);
	if (res != STATUS_OK)
		return res;
	return param_run<E, 28, VT_PID, VT_GID>::put(ctx, (plat_s64)ids->pgid, creds->egid);
}

} // namespace

int write_exec_tail(filler_context *ctx, const plat_task *t)
{
	/* Each filled whole by its door. */
	plat_task_ids ids SET_BY_INITIALISER;
	plat_task_creds creds SET_BY_INITIALISER;
	plat_exe_facts exe SET_BY_INITIALISER;

	plat_task_read_ids(t, &ids);
	plat_task_read_creds(t, &creds);
	const plat_u32 tty = ppm_get_tty(t);
	/* The path lands in string_storage, which is free again: every
	 * earlier block has been written. */
	plat_task_read_exe(t, &exe, reinterpret_cast<char *>(ctx->string_storage), STRING_STORAGE_SIZE);

	if (ctx->event_type == PPME_EXECVEAT_X)
		return put_exec_tail<PPME_EXECVEAT_X>(ctx, &ids, &creds, &exe, tty);
	return put_exec_tail<PPME_EXECVE_X>(ctx, &ids, &creds, &exe, tty);
}

int check_snapshot_mm(filler_context *ctx, const plat_task_mem *mem, const char *who)
{
	const char *what = nullptr;

	if (!mem->has_mm)
		what = "mm=NULL";
	else if (mem->arg_end == 0)
		what = "mm->arg_end=NULL";
	if (!what)
		return STATUS_OK;
	ctx->string_storage[0] = 0;
	if (!(ctx->route_flags & UF_QUIET))
		ORVIK_INFO_RATELIMITED("%s drop, %s", who, what);
	return STATUS_BROKEN;
}
