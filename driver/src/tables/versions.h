/*
 * The versions of the module, of its control interface and of its event
 * schema: each number written once, here. Plain C (macros only), so that
 * the kernel glue's module information, the core and liborvik all read the
 * same numbers; the texts are made from them.
 *
 * The schema version names the content of the event catalogue and its
 * value-name tables: any change there bumps it (the unit test
 * SchemaVersion.CatalogueFingerprintBelongsToTheVersion fails otherwise).
 */
#ifndef ORVIK_VERSIONS_H
#define ORVIK_VERSIONS_H

#define ORVIK_API_VERSION_MAJOR 10
#define ORVIK_API_VERSION_MINOR 1
#define ORVIK_API_VERSION_PATCH 0

#define ORVIK_SCHEMA_VERSION_MAJOR 4
#define ORVIK_SCHEMA_VERSION_MINOR 6
#define ORVIK_SCHEMA_VERSION_PATCH 0

/* The driver's own version and the suffix that tells it from the API's. */
#define ORVIK_DRIVER_VERSION_MAJOR 10
#define ORVIK_DRIVER_VERSION_MINOR 2
#define ORVIK_DRIVER_VERSION_PATCH 0
#define ORVIK_DRIVER_VERSION_SUFFIX "+driver"

#define ORVIK_VERSION_STR_(x) #x
#define ORVIK_VERSION_STR(x) ORVIK_VERSION_STR_(x)
#define ORVIK_VERSION_TEXT(major, minor, patch) \
	ORVIK_VERSION_STR(major) "." ORVIK_VERSION_STR(minor) "." ORVIK_VERSION_STR(patch)

#define ORVIK_API_VERSION \
	ORVIK_VERSION_TEXT(ORVIK_API_VERSION_MAJOR, ORVIK_API_VERSION_MINOR, ORVIK_API_VERSION_PATCH)
#define ORVIK_SCHEMA_VERSION \
	ORVIK_VERSION_TEXT(ORVIK_SCHEMA_VERSION_MAJOR, ORVIK_SCHEMA_VERSION_MINOR, \
			   ORVIK_SCHEMA_VERSION_PATCH)
#define ORVIK_DRIVER_VERSION \
	ORVIK_VERSION_TEXT(ORVIK_DRIVER_VERSION_MAJOR, ORVIK_DRIVER_VERSION_MINOR, \
			   ORVIK_DRIVER_VERSION_PATCH) ORVIK_DRIVER_VERSION_SUFFIX
/* The build's commit: the kernel build passes it (git describe, or the
 * package version under DKMS); a build without one shows the driver
 * version. */
#ifndef ORVIK_BUILD_COMMIT
#define ORVIK_BUILD_COMMIT ORVIK_DRIVER_VERSION
#endif

#endif
