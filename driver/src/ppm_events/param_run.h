/*
 * Runs of fixed-width parameters whose types a filler knows when it is
 * compiled: one check of the writer's place and room, stores of constant
 * widths and one update of the place, instead of a catalogue look-up and a
 * width dispatch per parameter.
 *
 * A filler names its event, the place of the run's first parameter and the
 * run's types as the event's catalogue row has them: a run whose types are
 * not the row's does not compile. For any other event or place (the
 * context's, at run time), or when the run does not fit the room, each
 * value goes through write_number in turn, which writes the same bytes and
 * answers the same error at the same parameter.
 */
#ifndef ORVIK_PARAM_RUN_H
#define ORVIK_PARAM_RUN_H

#include "param_writer.h"

namespace param_run_detail {

#define PARAM_RUN_INLINE inline __attribute__((always_inline))

/* The low W bytes of v in host order; the ring offers no alignment. */
template <plat_u32 W>
PARAM_RUN_INLINE void store_value(plat_u8 *dst, plat_u64 v)
{
	if constexpr (W == 1) {
		const plat_u8 x = (plat_u8)v;
		__builtin_memcpy(dst, &x, 1);
	} else if constexpr (W == 2) {
		const plat_u16 x = (plat_u16)v;
		__builtin_memcpy(dst, &x, 2);
	} else if constexpr (W == 4) {
		const plat_u32 x = (plat_u32)v;
		__builtin_memcpy(dst, &x, 4);
	} else {
		static_assert(W == 8, "fixed widths are 1, 2, 4 or 8 bytes");
		__builtin_memcpy(dst, &v, 8);
	}
}

/* Each value and its length entry, at offsets the compiler folds. */
template <plat_u32... Types>
struct stores;

template <>
struct stores<> {
	static PARAM_RUN_INLINE void at(plat_u8 *, plat_u8 *) {}
};

template <plat_u32 T, plat_u32... Rest>
struct stores<T, Rest...> {
	template <typename V, typename... Vs>
	static PARAM_RUN_INLINE void at(plat_u8 *len, plat_u8 *dst, V v, Vs... rest)
	{
		constexpr plat_u32 w = ppm_fixed_width(T);
		const plat_u16 entry = (plat_u16)w;

		store_value<w>(dst, (plat_u64)v);
		__builtin_memcpy(len, &entry, sizeof(entry));
		stores<Rest...>::at(len + 2, dst + w, rest...);
	}
};

} // namespace param_run_detail

template <plat_u32 Event, plat_u32 First, plat_u32... Types>
struct param_run {
	static constexpr plat_u32 count = sizeof...(Types);
	static constexpr plat_u32 bytes = (0 + ... + ppm_fixed_width(Types));
	static_assert(count > 0, "a run has parameters");
	static_assert(((ppm_fixed_width(Types) != 0) && ...), "a run holds fixed-width types only");
	static_assert(types_match_catalogue<Event, First, Types...>(),
		      "a run's types are the catalogue's at its place");

	/* One value per type, in order; STATUS_OK or the first write's error. */
	template <typename... V>
	static PARAM_RUN_INLINE int put(filler_context *ctx, V... values)
	{
		static_assert(sizeof...(V) == count, "one value per parameter of the run");

		if (ctx->event_type == Event && ctx->params_written == First &&
		    First + count <= ctx->params_expected && ctx->data_room >= bytes) {
			param_run_detail::stores<Types...>::at(ctx->record_body + 2 * First,
							       ctx->record_body + ctx->data_offset,
							       values...);
			ctx->data_offset += bytes;
			ctx->data_room -= bytes;
			ctx->params_written = First + count;
			return STATUS_OK;
		}
		return put_each(ctx, (plat_u64)values...);
	}

	/* The whole body of Event at body, without a filler context, when the
	 * run is all of it (its length table of nparams entries first, room
	 * bytes usable from body on): the bytes written after the length
	 * table, or STATUS_SKIP when the run is not the whole body or does
	 * not fit (put() then writes what fits and answers for it). */
	template <typename... V>
	static PARAM_RUN_INLINE int put_whole_body(plat_u8 *body, plat_u32 nparams, plat_u32 room,
						   V... values)
	{
		static_assert(sizeof...(V) == count, "one value per parameter of the run");

		if (First != 0 || nparams != count || room < 2 * count + bytes)
			return STATUS_SKIP;
		param_run_detail::stores<Types...>::at(body, body + 2 * count, values...);
		return (int)bytes;
	}

private:
	/* The general way, out of line: the run's caller keeps a small frame. */
	template <typename... V>
	static __attribute__((noinline)) int put_each(filler_context *ctx, V... values)
	{
		int status = STATUS_OK;
		((status = status == STATUS_OK ? write_number(ctx, values) : status),
		 ...);
		return status;
	}
};

/* A string of the caller's memory at the place Index of Event, where the
 * catalogue has a string type: written as put_string_kind writes it
 * (empty for a null or unreadable address, cut to the room or the longest
 * parameter with its last byte 0), without its look-up of the type. Any
 * other event or place, and a full room, go to write_user_string. */
template <plat_u32 Event, plat_u32 Index>
struct param_user_string {
	static_assert(type_is_string(catalogue_place<Event, Index>::type),
		      "a string where the catalogue has no string type");

	static PARAM_RUN_INLINE int put(filler_context *ctx, plat_u64 addr)
	{
		if (ctx->event_type == Event && ctx->params_written == Index &&
		    Index < ctx->params_expected && ctx->data_room != 0) {
			const plat_u32 max =
				ctx->data_room < PPM_MAX_ARG_SIZE ? ctx->data_room : PPM_MAX_ARG_SIZE;
			plat_u8 *dst = ctx->record_body + ctx->data_offset;
			plat_u32 n = 0;

			if (addr) {
				const plat_s64 r = plat_strncpy_from_user_nofault(
					reinterpret_cast<char *>(dst), (plat_uptr)addr, max);
				if (r > 0) {
					/* No 0 byte within max: the last byte becomes one. */
					if ((plat_u64)r == max)
						dst[max - 1] = 0;
					n = (plat_u32)r;
				}
			}
			const plat_u16 entry = (plat_u16)n;
			__builtin_memcpy(ctx->record_body + 2 * Index, &entry, sizeof(entry));
			ctx->data_offset += n;
			ctx->data_room -= n;
			ctx->params_written = Index + 1;
			return STATUS_OK;
		}
		return write_user_string(ctx, (plat_uptr)addr);
	}
};

/* The writer's place kept in registers while a filler that knows its
 * event's whole layout writes the record from its first parameter on:
 * at_start checks once that the context is at the start of Event, with the
 * catalogue's count and at least `room` bytes; the steps then write with no
 * check of their own as far as the filler has made sure of the room, and
 * put_back hands the place back to the context. Where at_start fails, the
 * filler takes its general way. */
template <plat_u32 Event>
struct param_cursor {
	plat_u8 *body;
	plat_u32 offset;
	plat_u32 room;

	static PARAM_RUN_INLINE bool at_start(const filler_context *ctx, plat_u32 room)
	{
		return ctx->event_type == Event && ctx->params_written == 0 &&
		       ctx->params_expected == catalogue_nparams(Event) && ctx->data_room >= room;
	}

	explicit PARAM_RUN_INLINE param_cursor(const filler_context *ctx)
		: body(ctx->record_body), offset(ctx->data_offset), room(ctx->data_room)
	{
	}

	/* A body without a context: its values from offset on, room bytes
	 * usable there. */
	PARAM_RUN_INLINE param_cursor(plat_u8 *body_, plat_u32 offset_, plat_u32 room_)
		: body(body_), offset(offset_), room(room_)
	{
	}

	/* Parameters Index... of fixed-width Types; room holds them. */
	template <plat_u32 Index, plat_u32... Types, typename... V>
	PARAM_RUN_INLINE void fixed(V... values)
	{
		static_assert(types_match_catalogue<Event, Index, Types...>(),
			      "a run's types are the catalogue's at its place");
		constexpr plat_u32 bytes = (0 + ... + ppm_fixed_width(Types));
		param_run_detail::stores<Types...>::at(body + 2 * Index, body + offset, values...);
		offset += bytes;
		room -= bytes;
	}

	/* A string of the caller's memory at Index, as put_string_kind
	 * writes it; room is not 0. */
	template <plat_u32 Index>
	PARAM_RUN_INLINE void user_string(plat_u64 addr)
	{
		static_assert(type_is_string(catalogue_place<Event, Index>::type),
			      "a string where the catalogue has no string type");
		const plat_u32 max = room < PPM_MAX_ARG_SIZE ? room : PPM_MAX_ARG_SIZE;
		plat_u8 *dst = body + offset;
		plat_u32 n = 0;

		if (addr) {
			const plat_s64 r = plat_strncpy_from_user_nofault(reinterpret_cast<char *>(dst),
									  (plat_uptr)addr, max);
			if (r > 0) {
				/* No 0 byte within max: the last byte becomes one. */
				if ((plat_u64)r == max)
					dst[max - 1] = 0;
				n = (plat_u32)r;
			}
		}
		const plat_u16 entry = (plat_u16)n;
		__builtin_memcpy(body + 2 * Index, &entry, sizeof(entry));
		offset += n;
		room -= n;
	}

	/* The same with tail bytes kept for the parameters after it (room
	 * holds them): false when the string may have been cut by the room
	 * rather than by the longest parameter, which the general writer,
	 * with the whole room, would cut elsewhere or not at all. */
	template <plat_u32 Index>
	PARAM_RUN_INLINE bool user_string_before(plat_u64 addr, plat_u32 tail)
	{
		const plat_u32 max = room - tail;

		room = max;
		user_string<Index>(addr);
		if (room == 0 && max < PPM_MAX_ARG_SIZE)
			return false;
		room += tail;
		return true;
	}

	PARAM_RUN_INLINE void put_back(filler_context *ctx, plat_u32 params_written) const
	{
		ctx->data_offset = offset;
		ctx->data_room = room;
		ctx->params_written = params_written;
	}
};

#undef PARAM_RUN_INLINE

#endif
