// The version library's C interface: accessors, bump, compatible version,
// sameness, validity and sorting as C callers see them; texts that outlive
// the call; and the interface as it is exported from the executable.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quorversion.h"

namespace {

// Constructing a std::string from a null pointer is undefined, so null becomes "(null)" first.
// Expected and returned values both pass through here, which lets a null result equal a null
// expectation and compares contents rather than addresses.
std::string orNull(const char *text) {
    return text ? text : "(null)";
}

// Both symbol table tests walk this list, so a function added to the interface is checked for
// export only once its name stands here.
const char *const EXPORTED_NAMES[] = {
    "ruxBumpVersion",         "ruxGetCompatibleVersion",
    "ruxGetMajorVersion",     "ruxGetMinorVersion",
    "ruxGetPatchVersion",     "ruxGetPrereleaseVersion",
    "ruxGetVersionBase",      "ruxGetVersionNumber",
    "ruxIsVersionAcceptable", "ruxIsVersionObjAcceptable",
    "ruxIsVersionSame",       "ruxIsVersionValid",
    "ruxSortVersions",        "parseVersion",
};

/// Runs a command and gives its standard output and exit status.
std::string runCommand(const std::string &command, int *status) {
    // The status is written on each path, so the pointer must not be null. It is -1 when popen
    // fails and otherwise the wait status from pclose, which is not a bare exit code; callers
    // should only compare it with 0.
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    std::array<char, 4096> buffer;
    // The loop drains the pipe until fread gives 0. Closing it earlier could end the child with
    // SIGPIPE and turn a good run into a failed status.
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    *status = pclose(pipe);
    return out;
}

// One comparison of the result checks both order and length. Null entries stay visible as "(null)"
// because the sort gives them a place too.
std::vector<std::string> texts(const RuxVersionRecord **records, size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; i++) out.push_back(records[i] ? records[i]->text : "(null)");
    return out;
}

}  // namespace

TEST(VersionExports, Accessors) {
    // The number is the sum of major << 32, minor << 16 and patch: 1.2.3 gives 4294967296 + 131072
    // + 3 = 4295098371. In 1.2.65536 the patch is worth one whole minor, so the accessors read
    // 1.3.0 while the base keeps the digits as written. A prerelease does not change the number. A
    // null text is the valid version 0.0.0, whereas an empty one is invalid and has no base.
    struct Case {
        const char *text;
        int major, minor, patch;
        uint64_t number;
        const char *base, *prerelease;
        bool valid;
    } cases[] = {
        {" =v2.5 ", 2, 5, 0, 0x200050000ULL, "2.5.0", nullptr, true},
        {"1.2.3-rc.1", 1, 2, 3, 4295098371ULL, "1.2.3", "-rc.1", true},
        {"1.2.3", 1, 2, 3, 4295098371ULL, "1.2.3", nullptr, true},
        {"1.2.65536", 1, 3, 0, 0x100030000ULL, "1.2.65536", nullptr, true},
        {"junk", 0, 0, 0, 0, nullptr, nullptr, false},
        {"", 0, 0, 0, 0, nullptr, nullptr, false},
        {nullptr, 0, 0, 0, 0, "0.0.0", nullptr, true},
    };
    for (const auto &c : cases) {
        std::string label = orNull(c.text);
        EXPECT_EQ(ruxGetMajorVersion(c.text), c.major) << label;
        EXPECT_EQ(ruxGetMinorVersion(c.text), c.minor) << label;
        EXPECT_EQ(ruxGetPatchVersion(c.text), c.patch) << label;
        EXPECT_EQ(ruxGetVersionNumber(c.text), c.number) << label;
        EXPECT_EQ(orNull(ruxGetVersionBase(c.text)), orNull(c.base)) << label;
        EXPECT_EQ(orNull(ruxGetPrereleaseVersion(c.text)), orNull(c.prerelease)) << label;
        EXPECT_EQ(ruxIsVersionValid(c.text), c.valid) << label;
    }
}

TEST(VersionExports, BumpAndCompatibleVersion) {
    // The bump adds 1 to the packed number and prints its fields again: 1.2.65535 is 0x10002ffff,
    // one more is 0x100030000, which reads 1.3.0. Junk has number 0 and so bumps to 0.0.1 instead
    // of giving null.
    struct Case {
        const char *text, *bumped, *compatible;
    } cases[] = {
        {"1.2.3", "1.2.4", "1.2"},
        {"1.2.65535", "1.3.0", "1.2"},  // the patch carries into the minor
        {"1.65535.65535", "2.0.0", "1.65535"},
        {"65535.65535.65535", "0.0.0", "65535.65535"},  // the major is printed modulo 65536
        {"1.2.3-beta", "1.2.4", "1.2"},                 // the prerelease is dropped
        {"junk", "0.0.1", "0.0"},
        {nullptr, "0.0.1", "0.0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(orNull(ruxBumpVersion(c.text)), c.bumped) << orNull(c.text);
        EXPECT_EQ(orNull(ruxGetCompatibleVersion(c.text)), c.compatible) << orNull(c.text);
    }
}

TEST(VersionExports, Sameness) {
    // Sameness compares the normalized texts, not the numbers: 1.2 and 1.2.0 pack alike and still
    // differ. Invalid texts are not even the same as themselves. Null matches "0" because it
    // parses to that text.
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"v1.2.3", "1.2.3", true}, {"=1.2.3 ", "v1.2.3", true},
        {"1.2", "1.2.0", false},   {"junk", "junk", false},
        {"1.2.3", "junk", false},  {"junk", "1.2.3", false},
        {"", "", false},           {nullptr, nullptr, true},
        {nullptr, "0", true},      {"1.2.3-a", "1.2.3-b", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ruxIsVersionSame(c.a, c.b), c.same) << orNull(c.a) << " / " << orNull(c.b);
    }
}

TEST(VersionExports, SortBothDirections) {
    // The three 1.2.3 records share one number, so the prerelease has to decide: the release ranks
    // above its prereleases, and alpha comes before beta.
    const RuxVersionRecord *records[] = {parseVersion("1.10.0"), parseVersion("1.2.3"),
                                         parseVersion("1.2.3-beta"), parseVersion("1.2.3-alpha")};
    ruxSortVersions(records, 4, 1);
    EXPECT_EQ(texts(records, 4),
              (std::vector<std::string>{"1.2.3-alpha", "1.2.3-beta", "1.2.3", "1.10.0"}));
    ruxSortVersions(records, 4, -1);
    EXPECT_EQ(texts(records, 4),
              (std::vector<std::string>{"1.10.0", "1.2.3", "1.2.3-beta", "1.2.3-alpha"}));
    // Direction 0 sorts ascending, as 1 does. The array is descending at this point, so a call
    // that did nothing would fail the check.
    ruxSortVersions(records, 4, 0);
    EXPECT_EQ(texts(records, 4),
              (std::vector<std::string>{"1.2.3-alpha", "1.2.3-beta", "1.2.3", "1.10.0"}));

    // An odd count reverses around its middle; equal numbers fall back to
    // the texts; invalid records sort as 0.0.0 and null entries first.
    const RuxVersionRecord *mixed[] = {parseVersion("v2.0.0"), parseVersion("junk"), nullptr,
                                       parseVersion("2.0"), parseVersion("0.0.0")};
    // "junk" and "0.0.0" both have number 0, and "0" precedes "j" in the texts. "2.0" and "2.0.0"
    // also tie, and the shorter text, being a prefix of the other, comes first.
    ruxSortVersions(mixed, 5, 1);
    EXPECT_EQ(texts(mixed, 5),
              (std::vector<std::string>{"(null)", "0.0.0", "junk", "2.0", "2.0.0"}));
    ruxSortVersions(mixed, 5, -1);
    EXPECT_EQ(texts(mixed, 5),
              (std::vector<std::string>{"2.0.0", "2.0", "junk", "0.0.0", "(null)"}));
}

TEST(VersionExports, SortLeavesShortArraysAlone) {
    const RuxVersionRecord *one[] = {parseVersion("2.0.0")};
    ruxSortVersions(one, 1, -1);
    EXPECT_EQ(texts(one, 1), std::vector<std::string>{"2.0.0"});
    const RuxVersionRecord *two[] = {parseVersion("2.0.0"), parseVersion("1.0.0")};
    // The count is signed: zero and negative values must leave the array untouched, even though
    // the order asked for in the second call differs from the present one.
    ruxSortVersions(two, 0, -1);
    EXPECT_EQ(texts(two, 2), (std::vector<std::string>{"2.0.0", "1.0.0"}));
    ruxSortVersions(two, -5, 1);
    EXPECT_EQ(texts(two, 2), (std::vector<std::string>{"2.0.0", "1.0.0"}));
    // A null array must be turned away before any entry is read, whatever the count; returning
    // from the call is the whole check.
    ruxSortVersions(nullptr, 3, 1);
}

TEST(VersionExports, ReturnedTextsAndRecordsOutliveTheCall) {
    const char *bumped = ruxBumpVersion("1.2.3");
    const char *base = ruxGetVersionBase("v4.5");
    const RuxVersionRecord *record = parseVersion("7.8.9-rc");
    // Thousands of further calls would overwrite the earlier results if the library handed out a
    // shared or recycled buffer.
    for (int i = 0; i < 2000; i++) {
        ruxBumpVersion("9.9.9");
        parseVersion("3.2.1-x");
    }
    EXPECT_STREQ(bumped, "1.2.4");
    EXPECT_STREQ(base, "4.5.0");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->text, "7.8.9-rc");
    EXPECT_STREQ(record->base, "7.8.9");
    EXPECT_STREQ(record->prerelease, "-rc");
    EXPECT_EQ(record->number, 0x700080009ULL);
    EXPECT_EQ(record->major, 7);
    EXPECT_EQ(record->minor, 8);
    EXPECT_EQ(record->patch, 9);
    EXPECT_TRUE(record->valid);
}

TEST(VersionExportTable, EveryNameResolvesUndecorated) {
    // The test binary is linked like the tool, with the same dynamic list.
    for (const char *name : EXPORTED_NAMES) EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    // The looked-up address must be that of the linked function, so the name cannot come from some
    // other loaded library.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "ruxIsVersionAcceptable"),
              reinterpret_cast<void *>(&ruxIsVersionAcceptable));
    auto acceptable = reinterpret_cast<bool (*)(const char *, const char *)>(
        dlsym(RTLD_DEFAULT, "ruxIsVersionAcceptable"));
    ASSERT_NE(acceptable, nullptr);
    EXPECT_TRUE(acceptable("6.2.1", "~6.2.0"));
    EXPECT_FALSE(acceptable("6.3.0", "~6.2.0"));
}

TEST(VersionExportTable, ToolExecutableListsEveryName) {
    int status = 0;
    // nm prints address, type and name for each defined dynamic symbol; type "T" marks a global
    // function in the text section. Unlike the lookups above, this inspects the tool's own file.
    std::string table = runCommand(std::string("nm -D --defined-only ") + QUOR_BINARY, &status);
    ASSERT_EQ(status, 0) << table;
    std::set<std::string> defined;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name && type == "T") defined.insert(name);
    }
    for (const char *name : EXPORTED_NAMES) EXPECT_TRUE(defined.count(name)) << name;
}

TEST(VersionExportTable, C99CallerLoadsAndCallsEveryFunction) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dirTemplate[] = "/tmp/quor-version-probe-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    std::filesystem::path dir(dirTemplate);
    std::string module = (dir / "probe.so").string();
    std::string source = std::string(QUOR_SOURCE_DIR) + "/tests/version/version_probe.c";
    // -Werror with -pedantic makes any construct in the header that is not C99 fail the build, and
    // 2>&1 puts the compiler's messages into the assertion's output.
    std::string command = "cc -std=c99 -pedantic -Wall -Wextra -Werror -shared -fPIC -I" +
                          std::string(QUOR_SOURCE_DIR) + "/include " + source + " -o " + module +
                          " 2>&1";
    int status = 0;
    std::string output = runCommand(command, &status);
    ASSERT_EQ(status, 0) << output;

    // RTLD_NOW binds every function reference while loading, so a name the executable does not
    // export fails here with a dlerror text instead of at the first call.
    void *handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto probe = reinterpret_cast<const char *(*)()>(dlsym(handle, "probeVersions"));
    ASSERT_NE(probe, nullptr);
    // The digits 11101 are five flags, and the 0 is the validity of an empty text. The last three
    // fields come from the records after a descending sort.
    EXPECT_STREQ(probe(), "1.3.0 1.2 4.5.6 -rc.1 2.5.0 null 4295098371 11101 1.10.0,1.2.3,-beta");
    // The probe returns a static buffer inside the module, so its text must be compared before the
    // module is unloaded.
    dlclose(handle);
    std::filesystem::remove_all(dir);
}
