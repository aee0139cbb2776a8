// Bash completion through a real bash: the script registers itself, and the
// words it offers come from the binary being completed and from the
// application's quor.json and migrations, without running anything of the
// application.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/generate_app.h"

namespace {

const char *const kCompletions = QUOR_BUILD_DIR "/share/bash-completion/completions/quor";

// Completes each line of `lines` (the words on the command line so far, the
// last one being completed) and gives one output line per completion: the
// words offered, sorted and separated by blanks.
const char *const kDriver = R"BASH(
source "$1" || exit 3
complete -p quor
while IFS= read -r line; do
    eval "COMP_WORDS=($line)"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _quor quor "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
    echo
done
)BASH";

class Completion : public ::testing::Test {
  protected:
    void SetUp() override {
        app.write("quor.json",
                  "{ directories: { migrations: 'db/migrations' },\n"
                  "  http: { routes: [ { name: 'api', prefix: '/api' }, { name: 'admin' } ] } }\n");
        app.write("db/migrations/201501010000000_create_post.c", "not compiled by completion\n");
        app.write("db/migrations/201502010000000_add_tags.c", "x\n");
        app.write("db/migrations/notes.txt", "x\n");
        app.write("sub/quor.json", "{ http: { routes: [ { name: 'other' } ] } }\n");
        // A compiler that leaves a mark: nothing may run it.
        app.write("bin/cc", "#!/bin/sh\ntouch \"$HOME/compiler-ran\"\n");
        std::filesystem::permissions(app.path("bin/cc"), std::filesystem::perms::owner_all);
    }
    std::vector<std::string> complete(const std::vector<std::string> &lines, std::string *registered) {
        std::string input;
        for (const std::string &line : lines) input += "'" + quorBinary() + "' " + line + "\n";
        QuorResult r = runQuorWith("/bin/bash", app.path(), {"--norc", "--noprofile", "-c", kDriver, "bash",
                                                           kCompletions},
                                   app.home.path, {{"PATH", app.path("bin") + ":/usr/bin:/bin"}}, input,
                                   nullptr);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> out;
        std::istringstream text(r.out);
        std::getline(text, *registered);
        for (std::string line; std::getline(text, line);) out.push_back(line);
        return out;
    }
    GenerateApp app;
};

TEST_F(Completion, OffersTheWordsOfEachPlace) {
    std::string registered;
    std::vector<std::string> got = complete(
        {
            "c",                        // command words
            "--ro",                     // options
            "-v --route ''",            // route names of quor.json
            "--home sub --route ''",    // ... of the application --home names
            "generate ''",              // kinds
            "--quiet migrate ''",       // modes and migration files of directories.migrations
            "migrate st",               //
            "migrate forward ''",       // nothing after the first word
            "--database ''",            //
            "compile db/m",             // files
        },
        &registered);
    EXPECT_EQ(registered, "complete -F _quor quor");
    std::vector<std::string> expected = {
        "clean compile config ",
        "--route --routeName --routePrefix ",
        "admin api default ",
        "default other ",
        "auth controller migration module scaffold table tarnix ",
        "201501010000000_create_post.c 201502010000000_add_tags.c backward forward status ",
        "status ",
        " ",
        "mdb sdb ",
        "db/migrations ",
    };
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(app.exists("../home/compiler-ran"));
    EXPECT_FALSE(std::filesystem::exists(app.home.path + "/compiler-ran"));
    EXPECT_FALSE(app.exists("cache"));
    EXPECT_FALSE(app.exists("db/app.mdb"));
}

TEST_F(Completion, EveryGenerateKindOfferedIsOneTheCommandKnows) {
    QuorResult kinds = app.quor({"--complete", "generate"});
    ASSERT_EQ(kinds.status, 0) << kinds.err;
    std::istringstream words(kinds.out);
    int count = 0;
    for (std::string kind; std::getline(words, kind); count++) {
        QuorResult r = app.quor({"generate", kind});
        EXPECT_EQ(r.err.find("Unknown generation kind"), std::string::npos) << kind << ": " << r.err;
    }
    EXPECT_EQ(count, 7);
    EXPECT_EQ(app.quor({"generate", "bogus"}).err, "Unknown generation kind \"bogus\"\n");
}

}  // namespace
