// The version library's C interface, exported from the executable: C
// records and texts handed out from runtime-owned storage, and the sort.
#include <algorithm>
#include <deque>
#include <mutex>

#include "quorversion.h"
#include "rux/runtime.h"
#include "version/version_range.h"
#include "version/version_record.h"

using version::VersionRecord;

namespace {

/// Keeps the C records given out by parseVersion until the runtime ends, as
/// the runtime keeps the texts they point to.
struct RecordPool {
    std::mutex lock;
    std::deque<RuxVersionRecord> records;  // deque: stored records never move
    bool terminatorAdded = false;
};

RecordPool &recordPool() {
    static RecordPool pool;
    return pool;
}

const RuxVersionRecord *poolRecord(const RuxVersionRecord &record) {
    RecordPool &pool = recordPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    if (!pool.terminatorAdded) {
        ruxAddTerminator([] {
            RecordPool &pool = recordPool();
            std::lock_guard<std::mutex> guard(pool.lock);
            pool.records.clear();
            pool.terminatorAdded = false;
        });
        pool.terminatorAdded = true;
    }
    pool.records.push_back(record);
    return &pool.records.back();
}

const char *poolText(const Text &text) {
    return text ? ruxPoolString(*text) : nullptr;
}

/// A C record as the matcher sees it; a crafted record may hold null texts.
VersionRecord fromC(const RuxVersionRecord &c) {
    VersionRecord record;
    if (c.text) record.text = c.text;
    if (c.base) record.base = std::string(c.base);
    if (c.prerelease) record.prerelease = std::string(c.prerelease);
    record.number = c.number;
    record.major = c.major;
    record.minor = c.minor;
    record.patch = c.patch;
    record.valid = c.valid;
    return record;
}

int byteOrder(const char *a, const char *b) {
    int order = scmp(a ? a : "", b ? b : "");
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

template <typename T>
int threeWay(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

/// The sort order of two records: -1, 0 or 1. Null records sort first.
int compareVersionRecords(const RuxVersionRecord *a, const RuxVersionRecord *b) {
    if (!a || !b) return threeWay(a != nullptr, b != nullptr);
    if (int order = threeWay(a->major, b->major)) return order;
    if (int order = threeWay(a->minor, b->minor)) return order;
    if (int order = threeWay(a->patch, b->patch)) return order;
    if (a->prerelease && !b->prerelease) return -1;
    if (!a->prerelease && b->prerelease) return 1;
    if (a->prerelease) return byteOrder(a->prerelease, b->prerelease);
    return byteOrder(a->text, b->text);
}

}  // namespace

// Every entry point catches what the C++ side may throw (only memory
// exhaustion): C callers then get null, 0 or false.
extern "C" {

const RuxVersionRecord *parseVersion(const char *text) try {
    VersionRecord parsed = version::parseVersion(text);
    RuxVersionRecord record{};
    record.text = ruxPoolString(parsed.text);
    record.base = poolText(parsed.base);
    record.prerelease = poolText(parsed.prerelease);
    record.number = parsed.number;
    record.major = parsed.major;
    record.minor = parsed.minor;
    record.patch = parsed.patch;
    record.valid = parsed.valid;
    return poolRecord(record);
} catch (...) {
    return nullptr;
}

const char *ruxBumpVersion(const char *text) try {
    uint64_t n = version::parseVersion(text).number + 1;
    return ruxPoolString(sfmt("%d.%d.%d", static_cast<int>((n >> 32) & 0xffff),
                              static_cast<int>((n >> 16) & 0xffff), static_cast<int>(n & 0xffff)));
} catch (...) {
    return nullptr;
}

const char *ruxGetCompatibleVersion(const char *text) try {
    VersionRecord record = version::parseVersion(text);
    return ruxPoolString(sfmt("%d.%d", record.major, record.minor));
} catch (...) {
    return nullptr;
}

int ruxGetMajorVersion(const char *text) try {
    return version::parseVersion(text).major;
} catch (...) {
    return 0;
}

int ruxGetMinorVersion(const char *text) try {
    return version::parseVersion(text).minor;
} catch (...) {
    return 0;
}

int ruxGetPatchVersion(const char *text) try {
    return version::parseVersion(text).patch;
} catch (...) {
    return 0;
}

const char *ruxGetPrereleaseVersion(const char *text) try {
    return poolText(version::parseVersion(text).prerelease);
} catch (...) {
    return nullptr;
}

const char *ruxGetVersionBase(const char *text) try {
    return poolText(version::parseVersion(text).base);
} catch (...) {
    return nullptr;
}

uint64_t ruxGetVersionNumber(const char *text) try {
    return version::parseVersion(text).number;
} catch (...) {
    return 0;
}

bool ruxIsVersionAcceptable(const char *text, const char *expression) try {
    return version::isVersionAcceptable(text, expression);
} catch (...) {
    return false;
}

bool ruxIsVersionObjAcceptable(const RuxVersionRecord *record, const char *expression) try {
    return record && version::isVersionObjAcceptable(fromC(*record), expression);
} catch (...) {
    return false;
}

bool ruxIsVersionSame(const char *a, const char *b) try {
    VersionRecord first = version::parseVersion(a);
    if (!first.valid) return false;
    VersionRecord second = version::parseVersion(b);
    return second.valid && first.text == second.text;
} catch (...) {
    return false;
}

bool ruxIsVersionValid(const char *text) try {
    return version::parseVersion(text).valid;
} catch (...) {
    return false;
}

void ruxSortVersions(const RuxVersionRecord **array, int64_t count, int direction) {
    if (!array || count < 2) return;
    // Stable, so records that compare equal keep the caller's order.
    std::stable_sort(array, array + count,
                     [](const RuxVersionRecord *a, const RuxVersionRecord *b) {
                         return compareVersionRecords(a, b) < 0;
                     });
    if (direction < 0) std::reverse(array, array + count);
}

}  // extern "C"
