// The command line end to end: the built binary in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "cli/usage_text.h"
#include "rux/strings.h"
#include "rux/files.h"
#include "support/quor_as_user.h"
#include "support/quor_run.h"

namespace {

// Expected texts come from the shared kUsageText, which takes the program name as its one format
// argument, so rewording the usage needs no edit in the tests that compare against it.
std::string usageFor(const std::string &program) { return sfmt(kUsageText, program.c_str()); }

// The version switch wins over whatever follows it: "--bogus" on its own is an error with status
// 1, as the next test shows, yet here the status is 0 and standard error stays empty. Both
// spellings pin the literal number, so a version change has to touch both expectations.
TEST(CliEndToEnd, VersionIgnoresTheRest) {
    TempDir dir, home;
    QuorResult r = runQuor(dir.path, {"--version", "anything", "--bogus"}, home.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "6.2.0\n");
    EXPECT_EQ(r.err, "");
    r = runQuor(dir.path, {"-V"}, home.path);
    EXPECT_EQ(r.out, "6.2.0\n");
}

TEST(CliEndToEnd, UnknownSwitchShowsUsageWithoutPackageList) {
    TempDir dir, home;
    // A package in the home gives a list something to show. The comparison of the whole error text
    // below then proves that nothing follows the usage, unlike the missing option value further
    // down, where the list does appear.
    home.write(".dorvs/x/quor-blog#1.0.0/1.0.0/package.json", "{name: 'quor-blog', description: 'Blog'}");
    QuorResult r = runQuor(dir.path, {"--bogus"}, home.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unknown switch \"bogus\"\n" + usageFor("quor"));
}

// Standard error is compared whole, so a usage text or a suggestion added after the error line
// would fail here.
TEST(CliEndToEnd, UnknownCommandHasNoUsage) {
    TempDir dir, home;
    QuorResult r = runQuor(dir.path, {"bogus"}, home.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unknown command \"bogus\"\n");
}

// The error line, then the usage with the local package list under it.
TEST(CliEndToEnd, ValueOptionAsLastWordNamesTheOption) {
    TempDir dir, home;
    home.write(".dorvs/pkgs/quor-blog/1.2.0/package.json", "{ name: 'quor-blog', description: 'Blog templates' }");
    // Each option stands last on the command line, so there is no word left to serve as its value.
    for (const char *option : {"log", "home"}) {
        QuorResult r = runQuor(dir.path, {std::string("--") + option}, home.path);
        EXPECT_EQ(r.status, 1);
        // The expected start stops inside the package line and the check of the end begins at the
        // line break before the package, so what follows "(See also " can change freely. The
        // second check also makes quor-blog the last thing printed.
        std::string start = sfmt("Option \"%s\" needs a value\n", option) + usageFor("quor") + "  Local Dorvs: (See also ";
        EXPECT_TRUE(r.err.starts_with(start)) << r.err;
        EXPECT_TRUE(r.err.ends_with("\n               quor-blog: Blog templates\n")) << r.err;
    }
}

// A mistyped word gets its error line unchanged, then the nearest word the
// place accepts on a line of its own; user input with control characters is
// quoted in every message that repeats it.
TEST(CliEndToEnd, TyposSuggestTheWordMeantAndControlCharactersAreQuoted) {
    // The rows hold the complete error text, so a row without "Did you mean", such as "xyzzy" or
    // the type "when", also asserts that no suggestion is made for a word too far from the known
    // ones. An unknown generation kind exits with 2, the other mistakes here with 1. In the
    // quoting rows the argument holds a real control character and the expectation its escaped
    // spelling: "a\nb" is three characters going in and four coming out.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"genrate"}, 1, "Unknown command \"genrate\"\nDid you mean generate?\n"},
        {{"comple"}, 1, "Unknown command \"comple\"\nDid you mean compile?\n"},
        {{"xyzzy"}, 1, "Unknown command \"xyzzy\"\n"},
        {{"generate", "scafold", "post"}, 2, "Unknown generation kind \"scafold\"\nDid you mean scaffold?\n"},
        {{"generate", "tarnx"}, 2, "Unknown generation kind \"tarnx\"\nDid you mean tarnix?\n"},
        {{"generate", "migration", "add", "post", "title:strng"}, 1,
         "Unknown type 'strng' for field 'title'\nDid you mean string?\n"
         "Field types: blob, bool, date, float, int, string, text, datetime\n"},
        {{"generate", "table", "post", "at:when"}, 1,
         "Unknown type 'when' for field 'at'\nField types: blob, bool, date, float, int, string, text, datetime\n"},
        {{"migrate", "statsu"}, 1, "Cannot find target migration: statsu\nDid you mean status?\n"},
        {{"migrate", "backwards"}, 1, "Cannot find target migration: backwards\nDid you mean backward?\n"},
        {{"init", "a\nb"}, 1, "Application name must be a valid C identifier: \"a\\nb\"\n"},
        {{"bad\x1b[2Jword"}, 1, "Unknown command \"bad\\x1b[2Jword\"\n"},
        {{"--route", "a\tb", "compile"}, 1, "Cannot find usable QUOR configuration for route a\\tb\n"},
        {{"user", "show", "x\ny"}, 1, "Cannot find user x\\ny\n"},
        {{"--log", "a\nb:x", "config"}, 1,
         "Bad log level in \"a\\nb:x\": the level after the last colon must be a number\n"},
        {{"generate", "table", "a\nb"}, 1, "Table name \"a\\nb\" must be a valid C identifier\n"},
        {{"generate", "controller", "ok", "a\nb"}, 1,
         "Cannot generate controller. Action name \"a\\nb\" must be a valid C identifier\n"},
    };
    for (const Case &c : cases) {
        // New directories for each row keep files left by one command from changing the result of
        // the next.
        TempDir home, root;
        root.write("shop/quor.json", "{ name: 'shop', quor: { database: 'mdb://db/app.mdb' },\n"
                                     "  http: { auth: { realm: 'shop' } } }\n");
        std::string dir = root.join("shop");
        QuorResult r = runQuor(dir, c.args, home.path);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.err, c.err) << c.args[0];
        if (c.args[0] == "migrate") {
            // The configured database lies in db/ below the application, so that directory would
            // appear if migrate opened the database before it had checked the target's name.
            EXPECT_FALSE(std::filesystem::exists(root.join("shop/db"))) << c.args[1] << ": nothing is opened";
        }
    }
}

// Progress lines that repeat a name the user gave quote its control
// characters as the error lines do.
TEST(CliEndToEnd, ProgressLinesQuoteControlCharactersOfNames) {
    // There is no status field because every row must succeed. In the edit row the argument is
    // split at "=" first, and key and value are then quoted separately: "k\tx=v\ny" gives "k\\tx"
    // and "v\\ny".
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"user", "add", "a\nb", "pw"}, "    [Update] User a\\nb\n"},
        {{"role", "add", "r\x1b[2J", "read"}, "    [Update] Role r\\x1b[2J\n"},
        {{"edit", "k\tx=v\ny"}, "       [Set] Key \"k\\tx\" to \"v\\ny\"\n"},
    };
    for (const Case &c : cases) {
        // These commands store what they are given, so each row starts from its own application
        // and home.
        TempDir home, root;
        root.write("shop/quor.json", "{ name: 'shop', http: { auth: { realm: 'shop' } } }\n");
        QuorResult r = runQuor(root.join("shop"), c.args, home.path);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

/// Every file below a directory with its content, to show that nothing changed.
std::map<std::string, std::string> tree(const std::string &dir) {
    // The map orders its keys, so two trees compare equal whatever order the directory iterator,
    // which promises none, visits them in.
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        std::string name = entry.path().lexically_relative(dir);
        // Directories get an entry as well, so even a new empty one makes two trees differ. A file
        // that cannot be read is recorded as "?" instead of ending the walk. Times and permissions
        // are not part of the comparison.
        files[name] = entry.is_regular_file() ? ruxReadPathContents(entry.path().string()).value_or("?")
                                              : "<dir>";
    }
    return files;
}

// Help for a command, asked for in any of its forms, prints that command's
// entry (its words, options and an example) on standard output, exits 0 and
// reads or changes nothing of the application, inside one or outside.
TEST(CliEndToEnd, HelpForEachCommandPrintsItsEntryAndChangesNothing) {
    // The words before the help option choose the entry: "generate" alone gives the one that opens
    // with auth, "generate table" its own, while "migrate status" gets the same entry as
    // "migrate".
    struct Case {
        std::vector<std::string> args;
        std::string start;  // the entry's first line
    } cases[] = {
        {{"help"}, "\nQUOR Help:\n"},
        {{"help", "generate"}, "\nquor generate auth\n"},
        {{"help", "generate", "table"}, "\nquor generate table name [field:type ...]\n"},
        {{"generate", "--help"}, "\nquor generate auth\n"},
        {{"generate", "controller", "--help"}, "\nquor generate controller name [action ...]\n"},
        {{"generate", "scaffold", "post", "-?"}, "\nquor generate scaffold model [field:type ...]\n"},
        {{"migrate", "--help"}, "\nquor migrate [forward|backward|NNN|status]\n"},
        {{"migrate", "status", "--help"}, "\nquor migrate [forward|backward|NNN|status]\n"},
        {{"edit", "--help"}, "\nquor edit key[=value]\n"},
        {{"init", "--help"}, "\nquor init [name [version]]\n"},
        {{"user", "add", "bob", "--help"}, "\nquor user add|compute|remove|show username ...\n"},
        {{"help", "run"}, "\nquor [run|serve] [[ip]:[port] ...], or a bare address\n"},
        {{"compile", "-help"}, "\nquor compile [pathFilters ...]\n"},
    };
    for (bool inApp : {true, false}) {
        for (const Case &c : cases) {
            TempDir home, root;
            if (inApp) {
                root.write("shop/quor.json", "{ name: 'shop', quor: { database: 'sdb://db/app.sdb' } }\n");
                // The migration is not valid C, so a help request that went on to compile it would
                // show up as an error.
                root.write("shop/migrations/202601010000000_create_post.c", "not C");
            } else {
                // Writing a placeholder creates the shop directory, which has to exist as the
                // working directory although it holds no quor.json.
                root.write("shop/.keep", "");
            }
            // The snapshot covers the whole root and not just shop, so a file written beside the
            // application is noticed too.
            auto before = tree(root.path);
            QuorResult r = runQuor(root.join("shop"), c.args, home.path);
            EXPECT_EQ(r.status, 0) << c.args[0] << " " << r.err;
            EXPECT_EQ(r.err, "") << c.args[0];
            EXPECT_TRUE(r.out.starts_with(c.start)) << c.args[0] << ":\n" << r.out;
            // Only a bare "help" is exempt from having an example, since it prints the general
            // help and no command's entry.
            if (c.args[0] != "help" || c.args.size() > 1) {
                EXPECT_NE(r.out.find("\n  Example:\n    quor "), std::string::npos) << r.out;
            }
            EXPECT_EQ(tree(root.path), before) << c.args[0];
        }
    }
    TempDir home, dir;
    QuorResult r = runQuor(dir.path, {"help", "genrate"}, home.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unknown command \"genrate\"\nDid you mean generate?\n");
    // Before a command word the help option stays the usage, as always.
    r = runQuor(dir.path, {"--help"}, home.path);
    // Unlike help for a command, this form exits with 1 and writes to standard error.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(usageFor("quor"))) << r.err;
}

TEST(CliEndToEnd, BadCommandLinesGiveOneLineAndChangeNothing) {
    // In the first row the level after the last colon is cut off before the file is opened, so
    // ":5" is absent from the expected message.
    struct Case {
        std::vector<std::string> args;
        std::string err;  // "@" stands for the application directory
    } cases[] = {
        {{"--log", "@/no/such/dir/x.log:5", "config"}, "Cannot open log @/no/such/dir/x.log\n"},
        {{"--log", "stdout:abc", "config"},
         "Bad log level in \"stdout:abc\": the level after the last colon must be a number\n"},
        {{"--trace", "stdout:x", "config"},
         "Cannot start the trace \"stdout:x\": no such destination, or a level that is not a "
         "number\n"},
        {{"init", "../evil"}, "Application name must be a valid C identifier: \"../evil\"\n"},
        {{"mode", "-x"},
         "Bad mode name \"-x\": a mode must not be empty, start with \"-\" or hold a blank\n"},
        {{"mode", "two words"},
         "Bad mode name \"two words\": a mode must not be empty, start with \"-\" or hold a "
         "blank\n"},
    };
    for (const Case &c : cases) {
        TempDir home, root;
        root.write("shop/package.json", "{ \"name\": \"shop\" }\n");
        root.write("shop/quor.json", "{ name: 'shop' }\n");
        std::string dir = root.join("shop");
        std::vector<std::string> args;
        // The temporary path differs on each run, so "@" is replaced in the arguments here and in
        // the expected error below with the same directory.
        for (const std::string &arg : c.args) args.push_back(sreplace(arg, "@", dir));
        auto before = tree(root.path);
        QuorResult r = runQuor(dir, args, home.path);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, sreplace(c.err, "@", dir)) << args[0];
        EXPECT_EQ(tree(root.path), before) << args[0];
    }
    // Outside an application, too, a bad mode makes no package.json.
    TempDir home, empty;
    EXPECT_EQ(runQuor(empty.path, {"mode", "-x"}, home.path).status, 1);
    EXPECT_TRUE(tree(empty.path).empty());
}

TEST(CliEndToEnd, UnreadablePackageFileIsAnError) {
    TempDir home, root;
    root.write("shop/package.json", "{ \"name\": \"shop\" }\n");
    std::string file = root.join("shop/package.json");
    // Without any permission bits the file still exists but cannot be opened, which must be
    // reported and not treated like a missing file.
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    // Another user has to be able to enter the temporary directory, or the run would fail on the
    // way to the file and not on the file itself.
    chmod(root.path.c_str(), 0755);
    // The superuser reads files whatever their permission bits say, so the binary has to run as an
    // ordinary user for the read to fail.
    QuorResult r = runQuorUnprivileged(root.join("shop"), {"config"}, home.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot read " + file + "\n");
    EXPECT_EQ(r.out, "");
}

TEST(CliEndToEnd, LogLevelsBeyondTheHighestMeanTheHighest) {
    // Levels run from -1 (nothing) to 9 (everything); a longer number, even
    // one past any integer type, is the nearer end rather than an overflow.
    TempDir home, root;
    root.write("shop/package.json", "{ \"name\": \"shop\" }\n");
    std::string dir = root.join("shop");
    // This output is the reference for all the larger levels, so the test stops here if the run
    // fails.
    QuorResult nine = runQuor(dir, {"-9", "config"}, home.path);
    ASSERT_EQ(nine.status, 0) << nine.err;
    // The first number is past 32 bits, the second past 64, and the last is just one above the
    // highest level.
    for (const char *level : {"-99999999999", "-999999999999999999999999", "-10"}) {
        QuorResult r = runQuor(dir, {level, "config"}, home.path);
        EXPECT_EQ(r.status, 0) << level << ": " << r.err;
        EXPECT_EQ(r.out, nine.out) << level;
        // Adding 1 to the pointer skips the dash, which only marks the switch: "-10" becomes
        // "stdout:10". Left in, it would make the level negative, which means silence.
        r = runQuor(dir, {"--log", std::string("stdout:") + (level + 1), "config"}, home.path);
        EXPECT_EQ(r.out, nine.out) << level;
    }
    // Here the minus sign belongs to the number, so the level is held at the lower end and must
    // give the same output as -1.
    QuorResult silent = runQuor(dir, {"--log", "stdout:-99999999999", "config"}, home.path);
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.out, runQuor(dir, {"--log", "stdout:-1", "config"}, home.path).out);
}

TEST(CliEndToEnd, HomeThatDoesNotExist) {
    TempDir dir, home;
    // The working directory itself exists, so the failure can only come from the option's value,
    // and the empty standard output shows that compile printed nothing.
    QuorResult r = runQuor(dir.path, {"--home", "/no/such/dir", "compile"}, home.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot change directory to /no/such/dir\n");
    EXPECT_EQ(r.out, "");
}

TEST(CliEndToEnd, UnknownDatabaseShowsUsage) {
    TempDir dir, home;
    QuorResult r = runQuor(dir.path, {"--database", "pg"}, home.path);
    EXPECT_EQ(r.status, 1);
    // Only the beginning is compared, so text after the usage would not fail the test.
    EXPECT_TRUE(r.err.starts_with("Unknown database \"pg\"\n" + usageFor("quor"))) << r.err;
}

}  // namespace
