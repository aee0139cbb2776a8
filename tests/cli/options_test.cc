// The option table and command classification, run in-process on fresh state.
#include "cli/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "state/app_state.h"
#include "rux/paths.h"

namespace {

/// Parses a command line (without the program name) into a fresh AppState.
struct Parsed {
    // Position in argv where the options ended. The program name counts as 0, so for "-r compile"
    // it is 2.
    int index;
    // Copy of app->error taken right after the parse, 0 when the options and the command were
    // accepted.
    int error;
};

// Takes the words by value because argv points into these strings. The program name has to be
// inserted before the pointers are collected, as an insert can move the strings. State is created
// anew on each call, so nothing carries over from an earlier parse. Afterwards the result is read
// from the global app.
Parsed parse(std::vector<std::string> words) {
    createAppState();
    words.insert(words.begin(), "quor");
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    testing::internal::CaptureStderr();
    int index = parseOptions(static_cast<int>(argv.size()), argv.data());
    // The text is thrown away to keep usage and error messages out of the test's output. Tests
    // that need it capture it themselves.
    testing::internal::GetCapturedStderr();
    return {index, app->error};
}

TEST(Options, TableRowsInOrder) {
    // Each inner list holds the names that share one row. Whole vectors are compared, so a new
    // option, a moved row or a reordered alias has to be repeated here.
    std::vector<std::vector<std::string>> expected = {
        {"chdir", "home"}, {"cipher"}, {"combine"}, {"database"}, {"debugger", "D"},
        {"force", "f"}, {"keep", "k"}, {"listen", "l"}, {"log"}, {"name"}, {"noupdate"},
        {"optimize", "optimized"}, {"overwrite"}, {"platform"}, {"quiet", "q"},
        {"rebuild", "r"}, {"route", "routeName"}, {"routePrefix"}, {"show", "s"}, {"silent"},
        {"singleton", "single"}, {"static"}, {"symbols"}, {"table"}, {"trace"},
        {"verbose", "v"}, {"version", "V"}, {"#digit"}, {"why", "w"}, {"?", "help"},
        {"complete"},
    };
    EXPECT_EQ(optionTableNames(), expected);
}

TEST(Options, EachRowSetsItsField) {
    struct Case {
        std::vector<std::string> words;
        // Captures nothing and reads app when called, so it sees the state made by the latest
        // parse and must run after it.
        std::function<bool()> holds;
    };
    // Some rows show how options combine. Repeating show counts up to 2, and --symbols after
    // --optimized turns optimizing off again. A digit such as -4 sets both log and trace to
    // "stdout:4" with verbose at 1. A log given by name survives the digit whether it comes before
    // or after it. Long names also work with one dash, as in -combine.
    std::vector<Case> cases = {
        {{"--cipher", "md5"}, [] { return app->cipher == Text("md5"); }},
        {{"-combine"}, [] { return app->combine == 1; }},
        {{"--database", "sdb"}, [] { return app->database == Text("sdb"); }},
        {{"-f"}, [] { return app->force == 1; }},
        {{"--overwrite"}, [] { return app->force == 1; }},
        {{"-k"}, [] { return app->keep == 1; }},
        {{"-l", "80"}, [] { return app->listen == Text("80") && !app->logSetting; }},
        {{"--log", "app.log:3"}, [] { return app->logSetting == Text("app.log:3"); }},
        {{"--name", "blog"}, [] { return app->appName == Text("blog") && app->title == Text("Blog"); }},
        {{"--noupdate"}, [] { return app->noupdate == 1; }},
        {{"--optimize"}, [] { return app->optimized == 1; }},
        {{"--optimized", "--symbols"}, [] { return app->optimized == 0; }},
        {{"--platform", "linux-x64-debug"}, [] { return app->platform == Text("linux-x64-debug"); }},
        {{"-q"}, [] { return app->quiet == 1 && app->silent == 0; }},
        {{"-r"}, [] { return app->rebuild == 1; }},
        {{"--routeName", "api"}, [] { return app->routeName == Text("api"); }},
        {{"--routePrefix", "/api"}, [] { return app->routePrefix == Text("/api"); }},
        {{"-s", "--show"}, [] { return app->show == 2; }},
        {{"--silent"}, [] { return app->silent == 1 && app->quiet == 1; }},
        {{"--single"}, [] { return app->singleton == 1; }},
        {{"--static"}, [] { return app->staticBuild == 1; }},
        {{"--table", "posts"}, [] { return app->table == Text("posts"); }},
        {{"--trace", "t.log:4"}, [] { return app->traceSetting == Text("t.log:4"); }},
        {{"--verbose", "--verbose"},
         [] { return app->verbose == 2 && app->logSetting == Text("stdout:2") && app->traceSetting == Text("stdout:2"); }},
        {{"-4"},
         [] { return app->verbose == 1 && app->logSetting == Text("stdout:4") && app->traceSetting == Text("stdout:4"); }},
        {{"--log", "app.log:3", "-4"},
         [] { return app->logSetting == Text("app.log:3") && app->traceSetting == Text("stdout:4"); }},
        {{"-4", "--log", "app.log:3"}, [] { return app->logSetting == Text("app.log:3"); }},
        {{"-w"}, [] { return app->why == 1; }},
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.words);
        EXPECT_EQ(p.error, 0) << c.words[0];
        EXPECT_TRUE(c.holds()) << c.words[0];
    }
}

TEST(Options, DefaultsOfFreshState) {
    // The config command has no requirements, so the fields checked below hold their defaults.
    parse({"config"});
    EXPECT_EQ(app->listen, Text("4000"));
    EXPECT_EQ(app->dorvsDir, Text("dorvs"));
    EXPECT_EQ(app->migrationsDir, Text("migrations"));
    EXPECT_EQ(app->database, Text("mdb"));
    EXPECT_EQ(app->cipher, Text("blowfish"));
    EXPECT_EQ(app->requirements, 0);
}

TEST(Options, ErrorsStopTheParse) {
    struct Case {
        std::vector<std::string> words;
        std::string stderrText;
    };
    // At most two dashes are taken off a word: "---x" leaves the name "-x", and "-" or "--" leaves
    // an empty one. Where -q follows, it is there to show that the parse stopped.
    std::vector<Case> cases = {
        {{"--bogus", "-q"}, "Unknown switch \"bogus\"\n"},
        {{"-"}, "Unknown switch \"\"\n"},
        {{"--"}, "Unknown switch \"\"\n"},
        {{"---x"}, "Unknown switch \"-x\"\n"},
        {{"--database", "pg", "-q"}, "Unknown database \"pg\"\n"},
        {{"--name", "my_app", "-q"}, "Application name must be a valid C identifier\n"},
        {{"--home", "/no/such/dir", "-q"}, "Cannot change directory to /no/such/dir\n"},
    };
    for (const auto &c : cases) {
        // Repeats the steps of parse() because that helper discards the message this test
        // compares.
        createAppState();
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), "quor");
        std::vector<char *> argv;
        for (auto &w : words) argv.push_back(w.data());
        testing::internal::CaptureStderr();
        parseOptions(static_cast<int>(argv.size()), argv.data());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(app->error, 1) << c.words[0];
        // Only the start is compared, so more text, such as the usage, may follow the message.
        EXPECT_TRUE(err.starts_with(c.stderrText)) << err;
        EXPECT_EQ(app->quiet, 0) << "options after an error are not applied: " << c.words[0];
    }
}

TEST(Options, ValueOptionAsLastWordShowsUsage) {
    for (const char *option : {"--log", "--listen", "--table", "--home"}) {
        createAppState();
        std::string program = "quor", word = option;
        // The parser takes writable char pointers, so the words are kept in std::string objects
        // instead of passing literals. With two entries the option is the last word and has no
        // value to take.
        char *argv[] = {program.data(), word.data()};
        testing::internal::CaptureStderr();
        parseOptions(2, argv);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(app->error, 1);
        EXPECT_NE(err.find("QUOR Usage:"), std::string::npos) << option;
        // A --log without its value must leave the setting unset, not store an empty one.
        EXPECT_FALSE(app->logSetting);
    }
}

TEST(Options, CommandWordEndsTheOptions) {
    Parsed p = parse({"-r", "compile", "-q"});
    // The words are quor, -r, compile, -q, and the parse stops at index 2. The -q after the
    // command is left to the command and does not set quiet.
    EXPECT_EQ(p.index, 2);
    EXPECT_EQ(app->quiet, 0);
    EXPECT_EQ(app->rebuild, 1);
}

TEST(Options, HomeChangesDirectoryBeforeLaterSteps) {
    // The working directory belongs to the whole process, so it is saved here and restored below
    // for the tests that follow.
    std::string before = ruxGetCurrentPath();
    // An array rather than a pointer to a literal, because mkdtemp writes the final name over the
    // X characters.
    char dirTemplate[] = "/tmp/quor-home-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    Parsed p = parse({"--home", dirTemplate, "compile"});
    EXPECT_EQ(p.error, 0);
    EXPECT_EQ(ruxGetCurrentPath(), ruxNormalizePath(dirTemplate));
    // Leaves the directory before it is removed. Otherwise the process would stay in a directory
    // that no longer exists.
    ASSERT_EQ(chdir(before.c_str()), 0);
    rmdir(dirTemplate);
}

TEST(Commands, ClassificationBits) {
    struct Case {
        std::vector<std::string> words;
        int requirements;
        int error;
    };
    // No words at all means serve. An address after serve or run needs only NEEDS_LISTEN, while
    // two bare words such as "4000 80" need both NEEDS_LISTEN and NEEDS_SERVE. An empty word is
    // accepted with no requirements. Command words are case sensitive, so "Config" is an error
    // like "bogus" and leaves the bits at 0.
    std::vector<Case> cases = {
        {{}, NEEDS_SERVE, 0},
        {{"config"}, 0, 0},
        {{"clean"}, NEEDS_TARGETS | NEEDS_ROUTE, 0},
        {{"compile", "a.c"}, NEEDS_TARGETS | NEEDS_ROUTE, 0},
        {{"generate"}, NEEDS_CONFIG, 0},
        {{"edit"}, NEEDS_CONFIG, 0},
        {{"init"}, NEEDS_NAME, 0},
        {{"migrate"}, NEEDS_ROUTE, 0},
        {{"mode"}, NEEDS_ROUTE | NEEDS_CONFIG, 0},
        {{"role"}, NEEDS_CONFIG, 0},
        {{"serve"}, NEEDS_SERVE, 0},
        {{"run"}, NEEDS_SERVE, 0},
        {{"serve", "4000"}, NEEDS_LISTEN, 0},
        {{"run", "127.0.0.1:80"}, NEEDS_LISTEN, 0},
        {{"user"}, NEEDS_CONFIG, 0},
        {{"4000", "80"}, NEEDS_LISTEN | NEEDS_SERVE, 0},
        {{""}, 0, 0},
        {{"bogus"}, 0, 1},
        {{"Config"}, 0, 1},
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.words);
        // The empty case has no first word, so it is labelled "(none)" rather than indexing an
        // empty vector.
        EXPECT_EQ(app->requirements, c.requirements) << (c.words.empty() ? "(none)" : c.words[0]);
        EXPECT_EQ(p.error, c.error) << (c.words.empty() ? "(none)" : c.words[0]);
    }
}

TEST(Commands, InitTakesNameAndVersionWords) {
    parse({"init", "blog", "1.2.3"});
    EXPECT_EQ(app->appName, Text("blog"));
    EXPECT_EQ(app->version, Text("1.2.3"));
    // A name given by option wins over the word after init. That word still takes its place, so
    // 1.2.3 is read as the version and not as the name.
    parse({"--name", "shop", "init", "blog", "1.2.3"});
    EXPECT_EQ(app->appName, Text("shop"));
    EXPECT_EQ(app->version, Text("1.2.3"));
    parse({"init"});
    // Without a name the last part of the current directory is used, and the version stays unset.
    EXPECT_EQ(app->appName, Text(ruxGetPathBase(ruxGetCurrentPath())));
    EXPECT_FALSE(app->version);
}

}  // namespace
