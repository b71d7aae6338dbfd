/*
 * The schema version names the catalogue's content. A fingerprint of that
 * content (every entry's name, category, flags and parameters, with the
 * value-name and dynamic tables they point at) is pinned per schema
 * version below: a catalogue change fails here until the version is bumped
 * and its row added.
 *
 * To change the catalogue: bump ORVIK_SCHEMA_VERSION_* in
 * driver/src/tables/versions.h and append a row {new version, fingerprint}
 * to kSchemaFingerprints with the fingerprint this test prints. Never edit
 * an existing row: a released version's catalogue does not change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <vector>

#include "tables/event_catalogue.h"
#include "tables/ioctl_abi.h"

namespace {

struct schema_fingerprint {
	plat_u64 version;
	plat_u64 fingerprint;
};

/* Oldest first; the last row is the current version. */
const schema_fingerprint kSchemaFingerprints[] = {
	{ ppm_version_code(4, 5, 1), 0xfd5b5b9f66f9b6bbull },
	/* The opt-in complete generic exit, code 455, and its placeholder 454. */
	{ ppm_version_code(4, 6, 0), 0x1bbf4490a3159599ull },
};

/* FNV-1a over the catalogue's content, independent of where the tables
 * sit in memory and of the padding of the structs. */
struct fnv1a {
	plat_u64 h = 0xcbf29ce484222325ull;

	void bytes(const void *p, size_t n)
	{
		const unsigned char *b = static_cast<const unsigned char *>(p);
		for (size_t i = 0; i < n; i++) {
			h ^= b[i];
			h *= 0x100000001b3ull;
		}
	}
	void text(const char *s) { bytes(s, s ? strlen(s) + 1 : 0); }
	void number(plat_u64 v) { bytes(&v, sizeof(v)); }
};

void hash_param(fnv1a &f, const param_descriptor &p)
{
	f.text(p.name);
	f.number(p.type);
	f.number(p.fmt);
	f.number(p.ninfo);
	if (p.info == nullptr) {
		f.number(0);
		return;
	}
	f.number(1);
	if (p.type == VT_DYNAMIC) {
		const param_descriptor *dyn = static_cast<const param_descriptor *>(p.info);
		for (unsigned i = 0; i < p.ninfo; i++)
			hash_param(f, dyn[i]);
		return;
	}
	/* A value-name table, closed by a row without a name. */
	const name_value *nv = static_cast<const name_value *>(p.info);
	for (; nv->name != nullptr; nv++) {
		f.text(nv->name);
		f.number(nv->value);
	}
	f.number(nv->value);
}

plat_u64 fingerprint_of(const event_descriptor *events, unsigned count)
{
	fnv1a f;
	f.number(count);
	for (unsigned c = 0; c < count; c++) {
		const event_descriptor &e = events[c];
		f.text(e.name);
		f.number(e.category);
		f.number(e.flags);
		f.number(e.nparams);
		for (unsigned i = 0; i < e.nparams && i < PPM_MAX_EVENT_PARAMS; i++)
			hash_param(f, e.params[i]);
	}
	return f.h;
}

plat_u64 catalogue_fingerprint()
{
	return fingerprint_of(g_event_info, PPM_EVENT_COUNT);
}

std::string hex(plat_u64 v)
{
	std::ostringstream o;
	o << "0x" << std::hex << std::setw(16) << std::setfill('0') << v << "ull";
	return o.str();
}

std::string version_text(plat_u64 v)
{
	return std::to_string(ppm_version_major(v)) + "." + std::to_string(ppm_version_minor(v)) + "." +
	       std::to_string(ppm_version_patch(v));
}

} // namespace

TEST(SchemaVersion, CatalogueFingerprintBelongsToTheVersion)
{
	const schema_fingerprint &last = kSchemaFingerprints[sizeof(kSchemaFingerprints) /
								  sizeof(kSchemaFingerprints[0]) - 1];
	const plat_u64 now = catalogue_fingerprint();

	ASSERT_EQ(last.version, PPM_SCHEMA_VERSION)
		<< "schema version " << version_text(PPM_SCHEMA_VERSION) << " has no fingerprint row: append "
		<< "{ ppm_version_code(" << ppm_version_major(PPM_SCHEMA_VERSION) << ", "
		<< ppm_version_minor(PPM_SCHEMA_VERSION) << ", " << ppm_version_patch(PPM_SCHEMA_VERSION)
		<< "), " << hex(now) << " }";
	EXPECT_EQ(now, last.fingerprint)
		<< "the event catalogue changed but the schema version is still "
		<< version_text(PPM_SCHEMA_VERSION) << ": bump ORVIK_SCHEMA_VERSION_* in tables/versions.h and "
		<< "append { ppm_version_code(...), " << hex(now) << " } to kSchemaFingerprints";
}

TEST(SchemaVersion, VersionsOnlyGrowAndEachNamesOneCatalogue)
{
	const size_t n = sizeof(kSchemaFingerprints) / sizeof(kSchemaFingerprints[0]);
	for (size_t i = 1; i < n; i++) {
		EXPECT_LT(kSchemaFingerprints[i - 1].version, kSchemaFingerprints[i].version) << "row " << i;
		/* A new version without a new catalogue is a bump for something
		 * else, which this list does not record. */
		EXPECT_NE(kSchemaFingerprints[i - 1].fingerprint, kSchemaFingerprints[i].fingerprint) << "row " << i;
	}
}

TEST(SchemaVersion, FingerprintSeesEveryKindOfChange)
{
	/* A copy with one field changed has another fingerprint: names,
	 * categories, flags, parameter types, formats and value names count. */
	std::vector<event_descriptor> copy(g_event_info, g_event_info + PPM_EVENT_COUNT);
	const plat_u64 base = fingerprint_of(copy.data(), PPM_EVENT_COUNT);
	ASSERT_EQ(base, catalogue_fingerprint());
	const std::vector<name_value> other_names = {{"O_OTHER", 1}, {nullptr, 0}};

	event_descriptor &e = copy[307]; /* openat exit: flags with a value table */
	const event_descriptor saved = e;
	unsigned flags_param = 0;
	while (flags_param < e.nparams && e.params[flags_param].type != VT_FLAGS32)
		flags_param++;
	ASSERT_LT(flags_param, e.nparams);

	const std::vector<std::pair<const char *, void (*)(event_descriptor &, const void *)>> changes = {
		{"event name", [](event_descriptor &d, const void *) { d.name[0] ^= 1; }},
		{"category", [](event_descriptor &d, const void *) { d.category ^= 1; }},
		{"flags", [](event_descriptor &d, const void *) { d.flags ^= EVF_MODIFIES_STATE; }},
		{"parameter count", [](event_descriptor &d, const void *) { d.nparams--; }},
		{"parameter name", [](event_descriptor &d, const void *) { d.params[0].name[0] ^= 1; }},
		{"parameter type", [](event_descriptor &d, const void *) { d.params[0].type = VT_INT32; }},
		{"parameter format", [](event_descriptor &d, const void *) { d.params[0].fmt ^= FMT_HEX; }},
		{"value names", [](event_descriptor &d, const void *names) {
			 for (unsigned i = 0; i < d.nparams; i++)
				 if (d.params[i].type == VT_FLAGS32)
					 d.params[i].info = names;
		 }},
	};
	for (const auto &[what, change] : changes) {
		change(e, other_names.data());
		EXPECT_NE(fingerprint_of(copy.data(), PPM_EVENT_COUNT), base) << what;
		e = saved;
	}
	EXPECT_EQ(fingerprint_of(copy.data(), PPM_EVENT_COUNT), base);
}
