/* The version library that the quor executable exports to C callers:
   parsing, packing, comparing, sorting and range-matching semantic versions.

   Ownership: every text and every record these functions return belongs to
   the runtime and stays valid until the runtime ends (ruxDestroy), or until
   the process exits when no runtime was created. Callers free nothing and
   must not write through the returned pointers.

   Versions are texts such as "1.2.3", "v1.2.3", "=1.2" or "1.2.3-beta.1".
   Surrounding blanks, "v" and "=" are ignored; missing components read 0; a
   text without a three-number core is not valid, and then gives 0 numbers
   and null texts. A null version text reads as "0" (valid, 0.0.0).

   Expressions: alternatives separated by "||", conjuncts by "&&",
   comparators with an optional operator ("~", "^", "<", "<=", ">", ">=",
   "==") and a version whose components may be "x", "X" or "*", or a hyphen
   range "1.0.0 - 2.0.0". Components above 65535 are not supported. */
#ifndef QUORVERSION_H
#define QUORVERSION_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The parse of one version text. */
typedef struct RuxVersionRecord {
    const char *text;       /* the normalized input text; always set */
    const char *base;       /* the three-component core, e.g. "1.2.3"; null when not valid */
    const char *prerelease; /* the suffix with its "-", e.g. "-beta.1"; null when none */
    uint64_t number;        /* major * 2^32 + minor * 2^16 + patch; 0 when not valid */
    int32_t major;          /* number >> 32 */
    int32_t minor;          /* (number >> 16) & 0xffff */
    int32_t patch;          /* number & 0xffff */
    bool valid;             /* a three-number core was found */
} RuxVersionRecord;

/* Parses a version text into a record owned by the runtime; null only when
   memory runs out. The record is what ruxSortVersions and
   ruxIsVersionObjAcceptable take. */
const RuxVersionRecord *parseVersion(const char *text);

/* "major.minor.patch" of the version number plus one (the patch carries
   into the minor at 65536; the prerelease is dropped); "0.0.1" for an
   invalid text. */
const char *ruxBumpVersion(const char *version);

/* "major.minor"; "0.0" for an invalid text. */
const char *ruxGetCompatibleVersion(const char *version);

int ruxGetMajorVersion(const char *version);
int ruxGetMinorVersion(const char *version);
int ruxGetPatchVersion(const char *version);

/* The prerelease suffix with its leading "-", or null. */
const char *ruxGetPrereleaseVersion(const char *version);

/* The three-component core, e.g. "2.5.0" for "=v2.5"; null when not valid. */
const char *ruxGetVersionBase(const char *version);

/* major * 2^32 + minor * 2^16 + patch; 0 when not valid. */
uint64_t ruxGetVersionNumber(const char *version);

/* Whether the version satisfies the expression. An invalid version is never
   acceptable; a null or empty expression accepts every valid version.
   A version with a prerelease passes a comparator only when the comparator
   has a suffix not below the version's own. Numeric suffixes compare as
   signed numbers, the "-" taken as the sign ("1.2.3-2" is below "1.2.3-1");
   a number too long for 64 bits counts as the most extreme 64-bit value of
   its sign, so "1.2.3-99999999999999999999" is below every other numeric
   prerelease, and "1.2.3-99999999999" passes ">=1.2.3-1". */
bool ruxIsVersionAcceptable(const char *version, const char *expression);
bool ruxIsVersionObjAcceptable(const RuxVersionRecord *record, const char *expression);

/* Both valid and equal once normalized ("v1.2.3" and "1.2.3" are the same;
   "1.2" and "1.2.0" are not). */
bool ruxIsVersionSame(const char *a, const char *b);

bool ruxIsVersionValid(const char *version);

/* Sorts the records in place: ascending by major, minor and patch, a
   prerelease before the same version without one, ties by prerelease or
   text; descending when direction is negative. Null entries sort first. */
void ruxSortVersions(const RuxVersionRecord **array, int64_t count, int direction);

#ifdef __cplusplus
}
#endif

#endif /* QUORVERSION_H */
