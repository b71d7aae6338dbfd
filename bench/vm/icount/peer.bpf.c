// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The BPF peer of the instruction-count benchmark: programs on the
 * sys_enter/sys_exit tracepoints (BTF-typed, CO-RE against the running
 * kernel's BTF, one object for every kernel) writing into one BPF ring
 * buffer per CPU, which a consumer thread drains.
 *
 * Two variants, loaded one at a time:
 *  - "same": records exactly what orvik's event of the call holds, in the
 *    same layout (the 26-byte header, the length table, the values): the
 *    generic exit (call code and native number) for every call without its
 *    own event, and for the benchmark's calls their own events: read's
 *    result, data prefix, fd and size; openat's enter (dirfd, path, flags,
 *    mode) and exit (fd, dirfd, path, flags, mode, device, inode); close's
 *    result and fd; sendto's result, data prefix, fd, size and socket
 *    tuple. Nothing at entry for any other call.
 *  - "agent": what common BPF agents do: every entry with the number and
 *    six arguments, every exit with the number, the return value and six
 *    arguments.
 *
 * Records are submitted without a wakeup: the consumer polls, as orvik's
 * does, so neither side pays for waking it.
 */
#include <linux/types.h>
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_tracing.h>

char LICENSE[] SEC("license") = "Dual MIT/GPL";

/* ---- the kernel types read, by name and field (CO-RE relocates them) ---- */
struct pt_regs {
	__u64 regs[31];
	__u64 sp;
	__u64 pc;
	__u64 pstate;
	__u64 orig_x0;
	__s32 syscallno;
} __attribute__((preserve_access_index));

struct qstr {
	const unsigned char *name;
} __attribute__((preserve_access_index));

struct super_block {
	__u32 s_dev;
} __attribute__((preserve_access_index));

struct inode {
	unsigned long i_ino;
	struct super_block *i_sb;
} __attribute__((preserve_access_index));

struct file {
	struct inode *f_inode;
	void *private_data;
} __attribute__((preserve_access_index));

struct fdtable {
	unsigned int max_fds;
	struct file **fd;
} __attribute__((preserve_access_index));

struct files_struct {
	struct fdtable *fdt;
} __attribute__((preserve_access_index));

struct task_struct {
	struct files_struct *files;
} __attribute__((preserve_access_index));

struct sock_common {
	__u32 skc_daddr;
	__u32 skc_rcv_saddr;
	__u16 skc_dport;
	__u16 skc_num;
	unsigned short skc_family;
} __attribute__((preserve_access_index));

struct sock {
	struct sock_common __sk_common;
} __attribute__((preserve_access_index));

struct socket {
	struct sock *sk;
} __attribute__((preserve_access_index));

/* ---- settings the loader writes before loading ---- */
const volatile __u32 snaplen = 80;      /* orvik's default snapshot length */
const volatile __u32 nr_openat = 56;
const volatile __u32 nr_close = 57;
const volatile __u32 nr_read = 63;
const volatile __u32 nr_sendto = 206;

/* The call code of orvik's generic exit, by native number (the loader
 * copies orvik's table). */
struct {
	__uint(type, BPF_MAP_TYPE_ARRAY);
	__uint(max_entries, 512);
	__type(key, __u32);
	__type(value, __u16);
} syscall_code SEC(".maps");

struct ringbuf_map {
	__uint(type, BPF_MAP_TYPE_RINGBUF);
	__uint(max_entries, 8 << 20);
};

/* One ring buffer per CPU; the loader sets the count and fills it. */
struct {
	__uint(type, BPF_MAP_TYPE_ARRAY_OF_MAPS);
	__uint(max_entries, 1);
	__type(key, __u32);
	__array(values, struct ringbuf_map);
} rings SEC(".maps");

/* ---- orvik's record layout ---- */
struct hdr {
	__u64 ts;
	__u64 tid;
	__u32 len;
	__u16 type;
	__u32 nparams;
} __attribute__((packed));

#define EV_GENERIC_X 1
#define EV_CLOSE_X 5
#define EV_READ_X 7
#define EV_SENDTO_X 31
#define EV_OPENAT_E 306
#define EV_OPENAT_X 307
#define PATH_MAX_BYTES 256
#define TUPLE_BYTES 13  /* family, source address and port, destination address and port */

static __always_inline void *ring_reserve(__u64 size)
{
	__u32 cpu = bpf_get_smp_processor_id();
	void *rb = bpf_map_lookup_elem(&rings, &cpu);

	if (!rb)
		return 0;
	return bpf_ringbuf_reserve(rb, size, 0);
}

static __always_inline void put_hdr(struct hdr *h, __u16 type, __u32 nparams, __u32 len)
{
	h->ts = bpf_ktime_get_ns();
	h->tid = (__u32)bpf_get_current_pid_tgid();
	h->len = len;
	h->type = type;
	h->nparams = nparams;
}


/* ---- same content ---- */
struct generic_rec {
	struct hdr h;
	__u16 lens[2];
	__u16 code;
	__u16 native;
} __attribute__((packed));

struct close_rec {
	struct hdr h;
	__u16 lens[2];
	__s64 res;
	__s64 fd;
} __attribute__((packed));

/* read and sendto: the length table, then the values (the data prefix
 * makes every offset behind it variable). */
struct data_rec {
	struct hdr h;
	__u8 body[10 + 8 + 256 + 8 + 4 + TUPLE_BYTES];
} __attribute__((packed));

struct openat_rec {
	struct hdr h;
	__u16 lens[7];
	__u8 body[8 + 8 + PATH_MAX_BYTES + 4 + 4 + 4 + 8];
} __attribute__((packed));

static __always_inline int same_generic(__u32 nr)
{
	__u16 *code = bpf_map_lookup_elem(&syscall_code, &nr);
	struct generic_rec *r = ring_reserve(sizeof(*r));

	if (!r)
		return 0;
	put_hdr(&r->h, EV_GENERIC_X, 2, sizeof(*r));
	r->lens[0] = 2;
	r->lens[1] = 2;
	r->code = code ? *code : 0;
	r->native = (__u16)nr;
	bpf_ringbuf_submit(r, BPF_RB_NO_WAKEUP);
	return 0;
}

/* read and sendto: result, data prefix, fd, size (and for sendto the
 * socket tuple). */
static __always_inline int same_data_exit(struct pt_regs *regs, __s64 ret, int with_tuple)
{
	struct data_rec *r = ring_reserve(sizeof(*r));
	const __u32 nparams = with_tuple ? 5 : 4;
	__u64 buf = regs->regs[1];
	__s64 fd = (__s32)regs->orig_x0;
	__u32 size = (__u32)regs->regs[2];
	__u16 lens[5] = {8, 0, 8, 4, TUPLE_BYTES};
	__u8 *v;
	__u32 n = 0;

	if (!r)
		return 0;
	v = r->body + 2 * nparams;
	__builtin_memcpy(v, &ret, 8);
	if (ret > 0) {
		n = ret < snaplen ? (__u32)ret : snaplen;
		n &= 0x1ff;
		if (n > 256)
			n = 256;
		if (bpf_probe_read_user(v + 8, n, (void *)buf) != 0)
			n = 0;
	}
	n &= 0x1ff;
	if (n > 256)
		n = 256;
	lens[1] = n;
	__builtin_memcpy(v + 8 + n, &fd, 8);
	__builtin_memcpy(v + 16 + n, &size, 4);
	__u32 len = sizeof(struct hdr) + 2 * nparams + 8 + n + 8 + 4;
	if (with_tuple) {
		struct task_struct *t = bpf_get_current_task_btf();
		struct file **fds = BPF_CORE_READ(t, files, fdt, fd);
		struct file *f = 0;
		struct socket *s;
		struct sock *sk;
		__u8 tuple[TUPLE_BYTES] = {};

		bpf_probe_read_kernel(&f, sizeof(f), &fds[(__u32)fd & 0xffff]);
		s = BPF_CORE_READ(f, private_data);
		sk = BPF_CORE_READ(s, sk);
		tuple[0] = (__u8)BPF_CORE_READ(sk, __sk_common.skc_family);
		*(__u32 *)&tuple[1] = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
		*(__u16 *)&tuple[5] = BPF_CORE_READ(sk, __sk_common.skc_num);
		*(__u32 *)&tuple[7] = BPF_CORE_READ(sk, __sk_common.skc_daddr);
		*(__u16 *)&tuple[11] = BPF_CORE_READ(sk, __sk_common.skc_dport);
		__builtin_memcpy(v + 20 + n, tuple, TUPLE_BYTES);
		len += TUPLE_BYTES;
		__builtin_memcpy(r->body, lens, 10);
		put_hdr(&r->h, EV_SENDTO_X, 5, len);
	} else {
		__builtin_memcpy(r->body, lens, 8);
		put_hdr(&r->h, EV_READ_X, 4, len);
	}
	bpf_ringbuf_submit(r, BPF_RB_NO_WAKEUP);
	return 0;
}

/* openat: enter dirfd, path, flags, mode; exit fd first, then the same and
 * the file's device and inode. */
static __always_inline int same_openat(struct pt_regs *regs, __s64 ret, int exit)
{
	struct openat_rec *r = ring_reserve(sizeof(*r));
	__u8 *b;
	__s64 dirfd = (__s32)regs->orig_x0;
	__u32 flags = (__u32)regs->regs[2];
	__u32 mode = (__u32)regs->regs[3];
	__u32 off = 0;
	long n;
	int i = 0;

	if (!r)
		return 0;
	b = r->body;
	if (exit) {
		__builtin_memcpy(b, &ret, 8);
		r->lens[i++] = 8;
		off = 8;
	}
	__builtin_memcpy(b + off, &dirfd, 8);
	r->lens[i++] = 8;
	off += 8;
	n = bpf_probe_read_user_str(b + off, PATH_MAX_BYTES, (void *)regs->regs[1]);
	if (n < 0)
		n = 0;
	n &= 0x1ff;
	if (n > PATH_MAX_BYTES)
		n = PATH_MAX_BYTES;
	r->lens[i++] = n;
	off += n;
	if (off > 8 + 8 + PATH_MAX_BYTES)
		off = 8 + 8 + PATH_MAX_BYTES;
	__builtin_memcpy(b + off, &flags, 4);
	__builtin_memcpy(b + off + 4, &mode, 4);
	r->lens[i++] = 4;
	r->lens[i++] = 4;
	off += 8;
	if (exit) {
		__u32 dev = 0;
		__u64 ino = 0;
		if (ret >= 0) {
			struct task_struct *t = bpf_get_current_task_btf();
			struct file **fds = BPF_CORE_READ(t, files, fdt, fd);
			struct file *f = 0;

			bpf_probe_read_kernel(&f, sizeof(f), &fds[(__u32)ret & 0xffff]);
			dev = BPF_CORE_READ(f, f_inode, i_sb, s_dev);
			ino = BPF_CORE_READ(f, f_inode, i_ino);
		}
		__builtin_memcpy(b + off, &dev, 4);
		__builtin_memcpy(b + off + 4, &ino, 8);
		r->lens[i++] = 4;
		r->lens[i++] = 8;
		off += 12;
		put_hdr(&r->h, EV_OPENAT_X, 7, sizeof(struct hdr) + 14 + off);
	} else {
		put_hdr(&r->h, EV_OPENAT_E, 4, sizeof(struct hdr) + 8 + off);
	}
	bpf_ringbuf_submit(r, BPF_RB_NO_WAKEUP);
	return 0;
}

SEC("tp_btf/sys_enter")
int BPF_PROG(same_enter, struct pt_regs *regs, long id)
{
	if (id == nr_openat)
		return same_openat(regs, 0, 0);
	return 0;
}

SEC("tp_btf/sys_exit")
int BPF_PROG(same_exit, struct pt_regs *regs, long ret)
{
	__u32 nr = (__u32)regs->syscallno;

	if (nr == nr_read)
		return same_data_exit(regs, ret, 0);
	if (nr == nr_sendto)
		return same_data_exit(regs, ret, 1);
	if (nr == nr_openat)
		return same_openat(regs, ret, 1);
	if (nr == nr_close) {
		struct close_rec *r = ring_reserve(sizeof(*r));
		if (!r)
			return 0;
		put_hdr(&r->h, EV_CLOSE_X, 2, sizeof(*r));
		r->lens[0] = 8;
		r->lens[1] = 8;
		r->res = ret;
		r->fd = (__s32)regs->orig_x0;
		bpf_ringbuf_submit(r, BPF_RB_NO_WAKEUP);
		return 0;
	}
	return same_generic(nr);
}

/* ---- agent style ---- */
struct agent_rec {
	__u64 ts;
	__u32 tid;
	__u32 nr;
	__s64 ret;
	__u64 args[6];
};

static __always_inline int agent_record(struct pt_regs *regs, __u32 nr, __s64 ret)
{
	struct agent_rec *r = ring_reserve(sizeof(*r));

	if (!r)
		return 0;
	r->ts = bpf_ktime_get_ns();
	r->tid = (__u32)bpf_get_current_pid_tgid();
	r->nr = nr;
	r->ret = ret;
	r->args[0] = regs->orig_x0;
	r->args[1] = regs->regs[1];
	r->args[2] = regs->regs[2];
	r->args[3] = regs->regs[3];
	r->args[4] = regs->regs[4];
	r->args[5] = regs->regs[5];
	bpf_ringbuf_submit(r, BPF_RB_NO_WAKEUP);
	return 0;
}

SEC("tp_btf/sys_enter")
int BPF_PROG(agent_enter, struct pt_regs *regs, long id)
{
	return agent_record(regs, (__u32)id, 0);
}

SEC("tp_btf/sys_exit")
int BPF_PROG(agent_exit, struct pt_regs *regs, long ret)
{
	return agent_record(regs, (__u32)regs->syscallno, ret);
}
