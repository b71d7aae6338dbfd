// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The BPF peer of the instruction-count benchmark: tp_btf programs on the
 * sys_enter/sys_exit tracepoints (CO-RE against the running kernel's BTF,
 * one object for every kernel), written the way a careful BPF engineer
 * writes a same-content tracer:
 *  - one reservation of the record's exact final size per event: the
 *    variable part's length goes through a switch whose every case names
 *    its length as an immediate, so the verifier sees a constant on every
 *    path (bpf_ringbuf_reserve takes nothing else);
 *  - user data read straight into the record; openat's path read once
 *    into a stack buffer, to know its length before the reservation;
 *  - kernel objects read with one bpf_probe_read_kernel each, over the
 *    span of the fields needed (CO-RE offsets), BTF loads where the
 *    verifier allows them (the task, its descriptor table);
 *  - one shared ring, or one ring per CPU (the loader chooses; on one CPU
 *    the shared ring saves the look-up), submitted with BPF_RB_NO_WAKEUP
 *    for a polling consumer, as orvik's consumer polls.
 *
 * Two variants, loaded one at a time:
 *  - "same": exactly orvik's records but the timestamp (the benchmark
 *    compares them byte for byte): the generic exit (call code and native
 *    number) for every call without its own event, and for the
 *    benchmark's calls their own events: read's result, data prefix, fd
 *    and size; openat's enter (dirfd, path, translated flags, mode) and
 *    exit (fd, dirfd, path, flags with the created bit, mode, device,
 *    inode); close's result and fd; sendto's result, data prefix, fd,
 *    size and IPv4 tuple (the socket's own end, the caller's address).
 *    What it leaves out and orvik has: the overlay layer bits (it reads
 *    the dentry's super block magic but does not resolve the layer) and
 *    tuples of other families. Nothing at entry for any other call.
 *  - "agent": what common BPF agents do: every entry with the number and
 *    six arguments, every exit with the number, the return value and six
 *    arguments.
 *
 * The process events (sched_process_fork/exec/exit) have a minimal
 * program each, the peer's closest equivalent of orvik's process
 * snapshot: pids, and for exec the file name.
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

struct super_block {
	__u32 s_dev;
	unsigned long s_magic;
} __attribute__((preserve_access_index));

struct inode {
	unsigned long i_ino;
	struct super_block *i_sb;
} __attribute__((preserve_access_index));

struct dentry {
	struct super_block *d_sb;
} __attribute__((preserve_access_index));

struct path {
	struct dentry *dentry;
} __attribute__((preserve_access_index));

struct file {
	struct path f_path;
	struct inode *f_inode;
	unsigned int f_mode;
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
	int pid;
	int tgid;
} __attribute__((preserve_access_index));

struct sock_common {
	__u32 skc_daddr;
	__u32 skc_rcv_saddr;
	__u16 skc_dport;
	unsigned short skc_family;
} __attribute__((preserve_access_index));

struct sock {
	struct sock_common __sk_common;
} __attribute__((preserve_access_index));

struct inet_sock {
	__u32 inet_saddr;
	__u16 inet_sport;
} __attribute__((preserve_access_index));

struct socket {
	struct sock *sk;
} __attribute__((preserve_access_index));

struct linux_binprm {
	const char *filename;
} __attribute__((preserve_access_index));

/* ---- settings the loader writes before loading ---- */
const volatile __u8 per_cpu_rings = 0;  /* 0: the shared ring */
/* The call code of orvik's generic exit, by native number (the loader
 * copies orvik's table before the load): read-only data, one indexed load. */
const volatile __u16 syscall_code[512];

/* Constants, compared as immediates: orvik's default snapshot length and
 * the calls' numbers, arm64's system-call ABI. */
#define SNAPLEN 80
#define NR_OPENAT 56
#define NR_CLOSE 57
#define NR_READ 63
#define NR_SENDTO 206

struct ringbuf_map {
	__uint(type, BPF_MAP_TYPE_RINGBUF);
	__uint(max_entries, 8 << 20);
};

struct {
	__uint(type, BPF_MAP_TYPE_RINGBUF);
	__uint(max_entries, 8 << 20);
} ring SEC(".maps");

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

#define HDR_BYTES 26
#define EV_GENERIC_X 1
#define EV_CLOSE_X 5
#define EV_READ_X 7
#define EV_SENDTO_X 31
#define EV_OPENAT_E 306
#define EV_OPENAT_X 307
#define PATH_MAX_BYTES 256
#define DATA_MAX_BYTES 256
#define TUPLE_BYTES 13  /* family, source address and port, destination address and port */
#define PPM_AF_INET 2
#define AF_INET 2
#define FMODE_CREATED 0x100000
#define OVERLAYFS_SUPER_MAGIC 0x794c7630

/* Reserves size bytes; size is a constant on every path the verifier
 * walks (see exact_len). */
static __always_inline void *ring_reserve(__u64 size)
{
	if (per_cpu_rings) {
		__u32 cpu = bpf_get_smp_processor_id();
		void *rb = bpf_map_lookup_elem(&rings, &cpu);

		if (!rb)
			return 0;
		return bpf_ringbuf_reserve(rb, size, 0);
	}
	return bpf_ringbuf_reserve(&ring, size, 0);
}

/* A short fixed record, built on the stack and copied in by one helper
 * call: cheaper than reserving and submitting it (two calls), measured
 * for the generic and the close records. */
static __always_inline void ring_output(void *rec, __u64 size)
{
	if (per_cpu_rings) {
		__u32 cpu = bpf_get_smp_processor_id();
		void *rb = bpf_map_lookup_elem(&rings, &cpu);

		if (rb)
			bpf_ringbuf_output(rb, rec, size, BPF_RB_NO_WAKEUP);
		return;
	}
	bpf_ringbuf_output(&ring, rec, size, BPF_RB_NO_WAKEUP);
}

static __always_inline void put_hdr(struct hdr *h, __u16 type, __u32 nparams, __u32 len)
{
	h->ts = bpf_ktime_get_ns();
	h->tid = (__u32)bpf_get_current_pid_tgid();
	h->len = len;
	h->type = type;
	h->nparams = nparams;
}

/* n (at most 256) as an immediate of its own case: on every path the
 * verifier walks past this the length is a known constant, so the
 * reservation and every offset behind the variable part are exact. The
 * asm keeps the compiler from folding the cases back into n. */
#define LEN_CASE(k) case (k): asm volatile("%0 = %1" : "=r"(v) : "i"(k)); break;
#define LEN_CASES4(k) LEN_CASE(k) LEN_CASE((k) + 1) LEN_CASE((k) + 2) LEN_CASE((k) + 3)
#define LEN_CASES16(k) LEN_CASES4(k) LEN_CASES4((k) + 4) LEN_CASES4((k) + 8) LEN_CASES4((k) + 12)
#define LEN_CASES64(k) LEN_CASES16(k) LEN_CASES16((k) + 16) LEN_CASES16((k) + 32) LEN_CASES16((k) + 48)

static __always_inline __u32 exact_len(__u32 n)
{
	__u32 v = 0;

	switch (n) {
	LEN_CASES64(0)
	LEN_CASES64(64)
	LEN_CASES64(128)
	LEN_CASES64(192)
	LEN_CASE(256)
	default:
		break;
	}
	return v;
}

/* ---- kernel objects: one read each, over the span of the fields ---- */

/* Reads the bytes of *obj from the lowest to the end of the highest of
 * the fields given by their offsets (8-byte fields at most) into buf,
 * which is 8-aligned and span_max bytes long. lo is the first offset
 * read. 0 when the span does not fit or the read failed. */
#define SPAN_READ(buf, obj, lo, hi) \
	((hi) - (lo) <= sizeof(buf) && \
	 bpf_probe_read_kernel((buf), (hi) - (lo), (const char *)(obj) + (lo)) == 0)
#define MIN2(a, b) ((a) < (b) ? (a) : (b))
#define MAX2(a, b) ((a) > (b) ? (a) : (b))
#define AT(buf, lo, off, type) (*(type *)((char *)(buf) + ((off) - (lo))))

/* The file in the current task's descriptor slot fd, or 0. */
static __always_inline const void *file_of_fd(__s64 fd)
{
	struct task_struct *t = bpf_get_current_task_btf();
	struct fdtable *fdt = t->files->fdt;
	const void *f = 0;

	if (fd < 0 || (__u64)fd >= fdt->max_fds)
		return 0;
	bpf_probe_read_kernel(&f, sizeof(f), &fdt->fd[fd]);
	return f;
}

/* orvik's device encoding of a kernel dev_t. */
static __always_inline __u32 encode_dev(__u32 dev)
{
	const __u32 major = dev >> 20, minor = dev & 0xfffff;

	return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

struct file_facts {
	__u64 ino;
	__u32 dev;
	__u32 created;
};

/* The device, inode and created bit of the file opened as fd. */
static __always_inline struct file_facts opened_file(__s64 fd)
{
	struct file_facts out = {};
	const void *f = file_of_fd(fd);
	__u64 buf[12];

	if (!f)
		return out;
	{
		const __u32 o_d = bpf_core_field_offset(struct file, f_path.dentry);
		const __u32 o_i = bpf_core_field_offset(struct file, f_inode);
		const __u32 o_m = bpf_core_field_offset(struct file, f_mode);
		const __u32 lo = MIN2(MIN2(o_d, o_i), o_m) & ~7u;
		const __u32 hi = MAX2(MAX2(o_d + 8, o_i + 8), o_m + 4);
		const void *dentry, *inode, *dsb = 0, *isb;

		if (!SPAN_READ(buf, f, lo, hi))
			return out;
		dentry = AT(buf, lo, o_d, const void *);
		inode = AT(buf, lo, o_i, const void *);
		out.created = (AT(buf, lo, o_m, __u32) & FMODE_CREATED) ? 1 : 0;
		if (!inode)
			return out;
		{
			const __u32 i_s = bpf_core_field_offset(struct inode, i_sb);
			const __u32 i_n = bpf_core_field_offset(struct inode, i_ino);
			const __u32 ilo = MIN2(i_s, i_n) & ~7u;
			const __u32 ihi = MAX2(i_s, i_n) + 8;

			if (!SPAN_READ(buf, inode, ilo, ihi))
				return out;
			isb = AT(buf, ilo, i_s, const void *);
			out.ino = AT(buf, ilo, i_n, __u64);
		}
		if (dentry)
			bpf_probe_read_kernel(&dsb, sizeof(dsb),
					      (const char *)dentry +
						      bpf_core_field_offset(struct dentry, d_sb));
		{
			const __u32 s_d = bpf_core_field_offset(struct super_block, s_dev);
			const __u32 s_m = bpf_core_field_offset(struct super_block, s_magic);
			unsigned long magic = 0;

			/* The dentry's and the inode's super block are one but on
			 * an overlay mount: one read for both then. */
			if (isb && dsb == isb) {
				const __u32 slo = MIN2(s_d, s_m) & ~7u;
				const __u32 shi = MAX2(s_d + 4, s_m + 8);

				if (!SPAN_READ(buf, isb, slo, shi))
					return out;
				out.dev = AT(buf, slo, s_d, __u32);
				magic = AT(buf, slo, s_m, unsigned long);
			} else {
				if (isb)
					bpf_probe_read_kernel(&out.dev, 4, (const char *)isb + s_d);
				if (dsb)
					bpf_probe_read_kernel(&magic, sizeof(magic),
							      (const char *)dsb + s_m);
			}
			/* The layer of an overlay file is not resolved here. */
			(void)(magic == OVERLAYFS_SUPER_MAGIC);
		}
		out.dev = encode_dev(out.dev);
	}
	return out;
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

static __always_inline int same_generic(__u32 nr)
{
	struct generic_rec r;

	put_hdr(&r.h, EV_GENERIC_X, 2, sizeof(r));
	r.lens[0] = 2;
	r.lens[1] = 2;
	r.code = nr < 512 ? syscall_code[nr] : 0;
	r.native = (__u16)nr;
	ring_output(&r, sizeof(r));
	return 0;
}

/* sendto's IPv4 tuple: the socket's own end (its bound address, or the
 * source it chose when bound to none) to the caller's address, or to the
 * socket's peer without one; ports in host order. 0 when fd is no IPv4
 * socket (the tuple is then left empty). */
static __always_inline int sendto_tuple(__s64 fd, __u64 uaddr, __u32 ulen, __u8 t[TUPLE_BYTES])
{
	const void *f = file_of_fd(fd);
	const void *sock = 0, *sk = 0;
	__u64 buf[4];

	if (!f)
		return 0;
	bpf_probe_read_kernel(&sock, sizeof(sock),
			      (const char *)f + bpf_core_field_offset(struct file, private_data));
	if (!sock)
		return 0;
	bpf_probe_read_kernel(&sk, sizeof(sk),
			      (const char *)sock + bpf_core_field_offset(struct socket, sk));
	if (!sk)
		return 0;

	const __u32 c_d = bpf_core_field_offset(struct sock, __sk_common.skc_daddr);
	const __u32 c_r = bpf_core_field_offset(struct sock, __sk_common.skc_rcv_saddr);
	const __u32 c_p = bpf_core_field_offset(struct sock, __sk_common.skc_dport);
	const __u32 c_f = bpf_core_field_offset(struct sock, __sk_common.skc_family);
	const __u32 clo = MIN2(MIN2(c_d, c_r), MIN2(c_p, c_f)) & ~7u;
	const __u32 chi = MAX2(MAX2(c_d + 4, c_r + 4), MAX2(c_p + 2, c_f + 2));
	__u32 daddr, own;
	__u16 dport_be, sport_be;

	if (!SPAN_READ(buf, sk, clo, chi) || AT(buf, clo, c_f, __u16) != AF_INET)
		return 0;
	daddr = AT(buf, clo, c_d, __u32);
	own = AT(buf, clo, c_r, __u32);
	dport_be = AT(buf, clo, c_p, __u16);
	{
		const __u32 i_a = bpf_core_field_offset(struct inet_sock, inet_saddr);
		const __u32 i_p = bpf_core_field_offset(struct inet_sock, inet_sport);
		const __u32 ilo = MIN2(i_a, i_p) & ~7u;
		const __u32 ihi = MAX2(i_a + 4, i_p + 2);

		if (!SPAN_READ(buf, sk, ilo, ihi))
			return 0;
		if (!own)
			own = AT(buf, ilo, i_a, __u32);
		sport_be = AT(buf, ilo, i_p, __u16);
	}
	/* sockaddr_in: family, port, address. */
	if (uaddr && ulen >= 8) {
		__u32 sa[2];

		if (bpf_probe_read_user(sa, sizeof(sa), (const void *)uaddr) == 0) {
			dport_be = (__u16)(sa[0] >> 16);
			daddr = sa[1];
		}
	}
	t[0] = PPM_AF_INET;
	__builtin_memcpy(&t[1], &own, 4);
	*(__u16 *)&t[5] = __builtin_bswap16(sport_be);
	__builtin_memcpy(&t[7], &daddr, 4);
	*(__u16 *)&t[11] = __builtin_bswap16(dport_be);
	return 1;
}

/* read and sendto: result, data prefix, fd, size (and for sendto the
 * socket tuple), reserved at their exact length. */
static __always_inline int same_data_exit(struct pt_regs *regs, __s64 ret, int with_tuple)
{
	const __u64 buf = regs->regs[1];
	const __s64 fd = (__s32)regs->orig_x0;
	const __u32 size = (__u32)regs->regs[2];
	const __u32 nparams = with_tuple ? 5 : 4;
	__u8 tuple[TUPLE_BYTES] = {};
	__u32 tlen = 0;
	__u32 want = 0;

	if (with_tuple && sendto_tuple(fd, regs->regs[4], (__u32)regs->regs[5], tuple))
		tlen = TUPLE_BYTES;
	if (ret > 0 && buf)
		want = ret < SNAPLEN ? (__u32)ret : SNAPLEN;
	if (want > DATA_MAX_BYTES)
		want = DATA_MAX_BYTES;

	for (int attempt = 0; attempt < 2; attempt++) {
		const __u32 n = exact_len(want);
		const __u32 len = HDR_BYTES + 2 * nparams + 8 + n + 8 + 4 + tlen;
		__u8 *r = ring_reserve(len);
		__u8 *v;

		if (!r)
			return 0;
		v = r + HDR_BYTES + 2 * nparams;
		if (n && bpf_probe_read_user(v + 8, n, (const void *)buf) != 0) {
			/* Unreadable data: the record keeps none, as orvik's. */
			bpf_ringbuf_discard(r, BPF_RB_NO_WAKEUP);
			want = 0;
			continue;
		}
		__u16 *lens = (__u16 *)(r + HDR_BYTES);
		lens[0] = 8;
		lens[1] = n;
		lens[2] = 8;
		lens[3] = 4;
		__builtin_memcpy(v, &ret, 8);
		__builtin_memcpy(v + 8 + n, &fd, 8);
		__builtin_memcpy(v + 16 + n, &size, 4);
		if (with_tuple) {
			lens[4] = tlen;
			if (tlen)
				__builtin_memcpy(v + 20 + n, tuple, TUPLE_BYTES);
		}
		put_hdr((struct hdr *)r, with_tuple ? EV_SENDTO_X : EV_READ_X, nparams, len);
		bpf_ringbuf_submit(r, BPF_RB_NO_WAKEUP);
		return 0;
	}
	return 0;
}

/* orvik's open flag codes of the kernel's (arm64) open flags. */
static __always_inline __u32 open_flags_code(__u64 k)
{
	const __u64 acc = k & 3;
	__u32 r = acc == 1 ? 0x2 : acc == 2 ? 0x3 : 0x1;

	r |= (k & 0100) ? 0x4 : 0;         /* O_CREAT */
	r |= (k & 02000) ? 0x8 : 0;        /* O_APPEND */
	r |= (k & 010000) ? 0x10 : 0;      /* O_DSYNC */
	r |= (k & 0200) ? 0x20 : 0;        /* O_EXCL */
	r |= (k & 04000) ? 0x40 : 0;       /* O_NONBLOCK */
	r |= (k & 04010000) ? 0x80 : 0;    /* O_SYNC, either bit */
	r |= (k & 01000) ? 0x100 : 0;      /* O_TRUNC */
	r |= (k & 0200000) ? 0x200 : 0;    /* O_DIRECT */
	r |= (k & 040000) ? 0x400 : 0;     /* O_DIRECTORY */
	r |= (k & 0400000) ? 0x800 : 0;    /* O_LARGEFILE */
	r |= (k & 02000000) ? 0x1000 : 0;  /* O_CLOEXEC */
	r |= (k & 020040000) == 020040000 ? 0x2000 : 0; /* O_TMPFILE, both bits */
	return r;
}

static __always_inline __u32 open_mode(__u64 flags, __u64 mode)
{
	return (flags & (0100 | 020000000)) ? (__u32)(mode & 07777) : 0;
}

/* openat: enter dirfd, path, flags, mode; exit fd first, then the same and
 * the file's device and inode. The path is read once, into the stack, to
 * know the record's length. */
static __always_inline int same_openat(struct pt_regs *regs, __s64 ret, int exit)
{
	char path[PATH_MAX_BYTES];
	const __s64 dirfd = (__s32)regs->orig_x0;
	const __u64 kflags = regs->regs[2];
	__u32 flags = open_flags_code(kflags);
	const __u32 mode = open_mode(kflags, regs->regs[3]);
	struct file_facts ff = {};
	long got = bpf_probe_read_user_str(path, sizeof(path), (const void *)regs->regs[1]);
	const __u32 n = exact_len(got > 0 ? (__u32)got : 0);
	const __u32 nparams = exit ? 7 : 4;
	const __u32 head = exit ? 16 : 8;
	const __u32 tail = exit ? 20 : 8;
	const __u32 len = HDR_BYTES + 2 * nparams + head + n + tail;
	__u8 *r, *v;

	if (exit && ret >= 0) {
		ff = opened_file(ret);
		flags |= ff.created ? 0x4000 : 0;
	}
	r = ring_reserve(len);
	if (!r)
		return 0;
	__u16 *lens = (__u16 *)(r + HDR_BYTES);
	v = r + HDR_BYTES + 2 * nparams;
	if (exit) {
		lens[0] = 8;
		lens[1] = 8;
		lens[2] = n;
		lens[3] = 4;
		lens[4] = 4;
		lens[5] = 4;
		lens[6] = 8;
		__builtin_memcpy(v, &ret, 8);
		__builtin_memcpy(v + 8, &dirfd, 8);
	} else {
		lens[0] = 8;
		lens[1] = n;
		lens[2] = 4;
		lens[3] = 4;
		__builtin_memcpy(v, &dirfd, 8);
	}
	if (n)
		bpf_probe_read_kernel(v + head, n, path);
	__builtin_memcpy(v + head + n, &flags, 4);
	__builtin_memcpy(v + head + n + 4, &mode, 4);
	if (exit) {
		__builtin_memcpy(v + head + n + 8, &ff.dev, 4);
		__builtin_memcpy(v + head + n + 12, &ff.ino, 8);
	}
	put_hdr((struct hdr *)r, exit ? EV_OPENAT_X : EV_OPENAT_E, nparams, len);
	bpf_ringbuf_submit(r, BPF_RB_NO_WAKEUP);
	return 0;
}

SEC("tp_btf/sys_enter")
int BPF_PROG(same_enter, struct pt_regs *regs, long id)
{
	if (id == NR_OPENAT)
		return same_openat(regs, 0, 0);
	return 0;
}

SEC("tp_btf/sys_exit")
int BPF_PROG(same_exit, struct pt_regs *regs, long ret)
{
	__u32 nr = (__u32)regs->syscallno;

	if (nr == NR_READ)
		return same_data_exit(regs, ret, 0);
	if (nr == NR_SENDTO)
		return same_data_exit(regs, ret, 1);
	if (nr == NR_OPENAT)
		return same_openat(regs, ret, 1);
	if (nr == NR_CLOSE) {
		struct close_rec r;

		put_hdr(&r.h, EV_CLOSE_X, 2, sizeof(r));
		r.lens[0] = 8;
		r.lens[1] = 8;
		r.res = ret;
		r.fd = (__s32)regs->orig_x0;
		ring_output(&r, sizeof(r));
		return 0;
	}
	return same_generic(nr);
}

/* ---- agent style ---- */
/* exit: 0 for an entry, 1 for an exit (what pairs them); ret is 0 at
 * entry. Reserved and submitted in place: its 72 bytes built on the
 * stack and copied in by one ring output cost more (measured on 6.12:
 * 861 instructions per getppid against 804). */
struct agent_rec {
	__u64 ts;
	__u32 tid;
	__u16 nr;
	__u16 exit;
	__s64 ret;
	__u64 args[6];
};

static __always_inline int agent_record(struct pt_regs *regs, __u32 nr, __s64 ret, __u16 exit)
{
	struct agent_rec *r = ring_reserve(sizeof(*r));

	if (!r)
		return 0;
	r->ts = bpf_ktime_get_ns();
	r->tid = (__u32)bpf_get_current_pid_tgid();
	r->nr = (__u16)nr;
	r->exit = exit;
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
	return agent_record(regs, (__u32)id, 0, 0);
}

SEC("tp_btf/sys_exit")
int BPF_PROG(agent_exit, struct pt_regs *regs, long ret)
{
	return agent_record(regs, (__u32)regs->syscallno, ret, 1);
}

/* ---- process events (both variants) ---- */
struct proc_rec {
	__u64 ts;
	__u32 tid;
	__u32 kind;
	__u32 pid;
	__u32 child;
	char name[64];
};

static __always_inline struct proc_rec *proc_record(__u32 kind, __u32 pid, __u32 child)
{
	struct proc_rec *r = ring_reserve(sizeof(*r));

	if (!r)
		return 0;
	r->ts = bpf_ktime_get_ns();
	r->tid = (__u32)bpf_get_current_pid_tgid();
	r->kind = kind;
	r->pid = pid;
	r->child = child;
	return r;
}

SEC("tp_btf/sched_process_fork")
int BPF_PROG(proc_fork, struct task_struct *parent, struct task_struct *child)
{
	struct proc_rec *r = proc_record(1, parent->tgid, child->pid);

	if (r) {
		r->name[0] = 0;
		bpf_ringbuf_submit(r, BPF_RB_NO_WAKEUP);
	}
	return 0;
}

SEC("tp_btf/sched_process_exec")
int BPF_PROG(proc_exec, struct task_struct *p, int old_pid, struct linux_binprm *bprm)
{
	struct proc_rec *r = proc_record(2, p->tgid, old_pid);

	if (r) {
		bpf_probe_read_kernel_str(r->name, sizeof(r->name), bprm->filename);
		bpf_ringbuf_submit(r, BPF_RB_NO_WAKEUP);
	}
	return 0;
}

SEC("tp_btf/sched_process_exit")
int BPF_PROG(proc_exit, struct task_struct *p)
{
	struct proc_rec *r = proc_record(3, p->tgid, p->pid);

	if (r) {
		r->name[0] = 0;
		bpf_ringbuf_submit(r, BPF_RB_NO_WAKEUP);
	}
	return 0;
}
