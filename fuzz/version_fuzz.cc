// Fuzz target for the exported version library: the input is a version, then
// a NUL or newline, then a range expression. Checks the relations between the
// functions that the header promises. The texts and records the library
// hands out live until the runtime ends, so each input ends it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include "quorversion.h"
#include "rux/runtime.h"

#define CHECK(cond)                                                                    \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            fprintf(stderr, "failed: %s (version \"%s\", expression \"%s\")\n", #cond, \
                    version.c_str(), expression.c_str());                              \
            abort();                                                                   \
        }                                                                              \
    } while (0)

static bool isPlainCore(const char *text) {
    return text && strspn(text, "0123456789.") == strlen(text);
}

static std::tuple<int32_t, int32_t, int32_t> core(const RuxVersionRecord &r) {
    return {r.major, r.minor, r.patch};
}

static void check(const std::string &version, const std::string &expression) {
    const char *v = version.c_str();
    const char *e = expression.c_str();

    bool valid = ruxIsVersionValid(v);
    const RuxVersionRecord *record = parseVersion(v);
    CHECK(record != nullptr && record->text != nullptr);
    CHECK(record->valid == valid);
    bool acceptable = ruxIsVersionAcceptable(v, e);
    CHECK(acceptable == ruxIsVersionObjAcceptable(record, e));
    const char *base = ruxGetVersionBase(v);
    uint64_t number = ruxGetVersionNumber(v);
    CHECK(number == record->number);
    if (!valid) {
        CHECK(!acceptable);
        CHECK(base == nullptr && record->base == nullptr);
        CHECK(number == 0);
        CHECK(strcmp(ruxBumpVersion(v), "0.0.1") == 0);
        CHECK(strcmp(ruxGetCompatibleVersion(v), "0.0") == 0);
        CHECK(!ruxIsVersionSame(v, v));
        return;
    }
    CHECK(base != nullptr && ruxIsVersionValid(base));
    CHECK(ruxGetVersionNumber(base) == number);
    CHECK(ruxIsVersionSame(v, v));
    CHECK(ruxGetMajorVersion(v) == record->major && ruxGetMinorVersion(v) == record->minor &&
          ruxGetPatchVersion(v) == record->patch);
    CHECK(number == ((uint64_t)record->major << 32) + ((uint64_t)record->minor << 16) +
                        (uint64_t)record->patch);
    CHECK(ruxIsVersionAcceptable(v, "") && ruxIsVersionAcceptable(v, nullptr));
    const char *bumped = ruxBumpVersion(v);
    CHECK(ruxIsVersionValid(bumped));
    // The bump prints the major modulo 65536: exact while the major fits.
    if (number + 1 < ((uint64_t)1 << 48)) CHECK(ruxGetVersionNumber(bumped) == number + 1);
    std::string compatible = ruxGetCompatibleVersion(v);
    CHECK(compatible == std::to_string(record->major) + "." + std::to_string(record->minor));
    // A version accepts an exact match of its own core. (A valid core may
    // hold more than digits and dots, and then it is no comparator.)
    if (!ruxGetPrereleaseVersion(v) && isPlainCore(base)) CHECK(ruxIsVersionAcceptable(v, base));

    const RuxVersionRecord *records[3] = {record, parseVersion(bumped), parseVersion(e)};
    ruxSortVersions(records, 3, 1);
    for (int i = 0; i + 1 < 3; i++) {
        if (records[i]->valid && records[i + 1]->valid)
            CHECK(core(*records[i]) <= core(*records[i + 1]));
    }
    return;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t cut = input.find_first_of(std::string("\0\n", 2));
    std::string version = input.substr(0, cut);
    std::string expression = cut == std::string::npos ? "" : input.substr(cut + 1);
    // The functions take C strings: anything after a NUL is not seen.
    expression.resize(strlen(expression.c_str()));
    check(version, expression);
    ruxDestroy();
    return 0;
}
