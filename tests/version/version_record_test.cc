// Version texts: normalization, completion, packing and the parsed record,
// including hostile texts (very long, only dots or dashes, huge numbers).
#include "version/version_record.h"

#include <gtest/gtest.h>

using version::completeVersion;
using version::normalizeVersion;
using version::packVersion;
using version::parseVersion;

// Blanks, tabs, "v" and "=" are stripped from both ends in any mixture, so " \tv=1.2=v \t" shrinks
// to "1.2" and "vvv" to nothing. "X" and "*" become "x" wherever they stand, not just at the ends.
TEST(VersionText, NormalizeTrimsAndFoldsWildcards) {
    struct Case {
        const char *text, *normal;
    } cases[] = {
        {"v1.2.3", "1.2.3"},
        {"=1.2.3", "1.2.3"},
        {" \tv=1.2=v \t", "1.2"},
        {"1.X", "1.x"},
        {"1.*", "1.x"},
        {"*", "x"},
        {"vvv", ""},
        {"", ""},
        {"1.2.3-dev", "1.2.3-de"},  // a trailing "v" is trimmed too
        {"X || *", "x || x"},
    };
    for (const auto &c : cases) EXPECT_EQ(normalizeVersion(c.text), c.normal) << c.text;
}

// Components are counted by the dots of the whole text, and fillers go in before the first "-":
// "1-a-b" has one component and becomes "1.0.0-a-b". Text with three or more is left alone. An
// empty text counts as one empty component, hence ".0.0".
TEST(VersionText, CompleteFillsToThreeComponents) {
    struct Case {
        std::optional<std::string_view> text;
        const char *filler, *complete;
    } cases[] = {
        {"1", "0", "1.0.0"},
        {"1.2-beta", "0", "1.2.0-beta"},
        {"1.2-beta.1", "0", "1.2-beta.1"},  // the suffix's dot counts as a component
        {"", "0", ".0.0"},
        {"*", "x", "x.x.x"},
        {std::nullopt, "x", "x.x.x"},
        {"1.2", "x", "1.2.x"},
        {"1-a-b", "0", "1.0.0-a-b"},
        {"1.2.3.4", "0", "1.2.3.4"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(completeVersion(c.text, c.filler), c.complete) << (c.text ? *c.text : "(null)");
    }
}

// The shifted components are added, not combined bit by bit: in 1.65536.0 the minor is worth 65536
// << 16 = 1 << 32, which makes the sum 2 << 32. A component of 4294967295 reads as -1 and is
// sign-extended, so as a patch it fills all 64 bits. Reading stops at the first character that is
// not a digit, as in "3beta".
TEST(VersionText, PackCarriesAndTakesSigned32BitComponents) {
    struct Case {
        const char *text;
        uint64_t number;
    } cases[] = {
        {"1.2.3", 4295098371ULL},
        {"1.2.3beta", 0x100020003ULL},
        {"1.65536.0", 2ULL << 32},  // carries into the major
        {"1.2.65536", (1ULL << 32) + (3 << 16)},
        {"65535.65535.65535", 0xffffffffffffULL},
        {"4294967297.0.0", 1ULL << 32},             // only the low 32 bits of a number count
        {"4294967295.0.0", 0xffffffff00000000ULL},  // and they are signed
        {"0.0.4294967295", UINT64_MAX},
        {"1", 1ULL << 32},  // missing components read 0
        {"", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(packVersion(c.text), c.number) << c.text;
}

namespace {

struct ParseCase {
    // Null and empty inputs need separate states: null parses to the valid text "0", while "" is
    // invalid.
    std::optional<std::string> input;
    std::string text;
    Text base, prerelease;
    uint64_t number;
    // These are signed because the major is the upper half of the number taken as 32 bits, which
    // can be -1.
    int32_t major, minor, patch;
    bool valid;
};

void expectParse(const ParseCase &c) {
    version::VersionRecord r = parseVersion(c.input ? c.input->c_str() : nullptr);
    // The label is cut to 40 characters, since some inputs run to more than ten thousand.
    std::string label = c.input ? c.input->substr(0, 40) : "(null)";
    EXPECT_EQ(r.text, c.text) << label;
    EXPECT_EQ(r.base, c.base) << label;
    EXPECT_EQ(r.prerelease, c.prerelease) << label;
    EXPECT_EQ(r.number, c.number) << label;
    EXPECT_EQ(r.major, c.major) << label;
    EXPECT_EQ(r.minor, c.minor) << label;
    EXPECT_EQ(r.patch, c.patch) << label;
    EXPECT_EQ(r.valid, c.valid) << label;
}

}  // namespace

TEST(VersionParse, RecordFields) {
    const ParseCase cases[] = {
        {std::nullopt, "0", "0.0.0", std::nullopt, 0, 0, 0, 0, true},
        {"", "", std::nullopt, std::nullopt, 0, 0, 0, 0, false},
        {"1.2.3", "1.2.3", "1.2.3", std::nullopt, 4295098371ULL, 1, 2, 3, true},
        {" =v2.5 ", "2.5", "2.5.0", std::nullopt, 0x200050000ULL, 2, 5, 0, true},
        {"1.2-beta.1", "1.2-beta.1", std::nullopt, std::nullopt, 0, 0, 0, 0, false},
        {"1.2.0-beta.1", "1.2.0-beta.1", "1.2.0", "-beta.1", 0x100020000ULL, 1, 2, 0, true},
        {"1.2.3-", "1.2.3-", "1.2.3", "-", 4295098371ULL, 1, 2, 3, true},
        {"abc1.2.3", "abc1.2.3", "1.2.3", std::nullopt, 4295098371ULL, 1, 2, 3, true},
        {"1.2.3.4", "1.2.3.4", "1.2.3", std::nullopt, 4295098371ULL, 1, 2, 3, true},
        {"1.2.3.4-rc", "1.2.3.4-rc", "1.2.3", std::nullopt, 4295098371ULL, 1, 2, 3, true},
        {"1.2.3beta", "1.2.3beta", "1.2.3beta", std::nullopt, 4295098371ULL, 1, 2, 3, true},
        {"1.65536.0", "1.65536.0", "1.65536.0", std::nullopt, 2ULL << 32, 2, 0, 0, true},
        {"v1.X", "1.x", std::nullopt, std::nullopt, 0, 0, 0, 0, false},
        {"junk", "junk", std::nullopt, std::nullopt, 0, 0, 0, 0, false},
    };
    for (const auto &c : cases) expectParse(c);
}

// A blank before a dot is tolerated inside a component, but one after a dot is not: "1 .2.3"
// parses and "1 . 2 . 3" does not. For 0.0.4294967295 the number has all bits set, so the fields
// unpack to -1, 0xffff and 0xffff. In the long suffix, substr(5) skips "1.2.3" and keeps the dash.
TEST(VersionParse, HostileTexts) {
    const std::string dots(10240, '.'), dashes(10240, '-'), digits(10240, '7');
    const std::string longSuffix = "1.2.3-" + std::string(10240, 'a');
    const ParseCase cases[] = {
        {dots, dots, std::nullopt, std::nullopt, 0, 0, 0, 0, false},
        {dashes, dashes, std::nullopt, std::nullopt, 0, 0, 0, 0, false},
        {"....", "....", std::nullopt, std::nullopt, 0, 0, 0, 0, false},
        {"-", "-", std::nullopt, std::nullopt, 0, 0, 0, 0, false},
        {longSuffix, longSuffix, "1.2.3", longSuffix.substr(5), 4295098371ULL, 1, 2, 3, true},
        {"4294967297.0.0", "4294967297.0.0", "4294967297.0.0", std::nullopt, 1ULL << 32, 1, 0, 0,
         true},
        {"4294967295.0.0", "4294967295.0.0", "4294967295.0.0", std::nullopt, 0xffffffff00000000ULL,
         -1, 0, 0, true},
        {"0.0.4294967295", "0.0.4294967295", "0.0.4294967295", std::nullopt, UINT64_MAX, -1, 0xffff,
         0xffff, true},
        {"1 .2.3", "1 .2.3", "1 .2.3", std::nullopt, 4295098371ULL, 1, 2, 3, true},
        {" 1 . 2 . 3 ", "1 . 2 . 3", std::nullopt, std::nullopt, 0, 0, 0, 0, false},
        {"1.2\t.3", "1.2\t.3", "1.2\t.3", std::nullopt, 4295098371ULL, 1, 2, 3, true},
    };
    for (const auto &c : cases) expectParse(c);

    // Ten thousand digits: the number wraps, but the record stays consistent.
    version::VersionRecord r = parseVersion(digits.c_str());
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.base, digits + ".0.0");
    // The expected major is taken from the record's own number, so the check holds whatever value
    // the overlong digits convert to. Minor and patch must stay 0, as nothing from the major may
    // spill downwards.
    EXPECT_EQ(r.major, static_cast<int32_t>(static_cast<uint32_t>(r.number >> 32)));
    EXPECT_EQ(r.minor, 0);
    EXPECT_EQ(r.patch, 0);
}
