// The links the tool prints (the header "quor init" writes, the package line
// under the usage) name files of docs/, which the project site publishes;
// the commented sample configuration there is one the tool accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/generate_app.h"

namespace {

const std::string kSite = "https://quor.dev/docs/";

// Every site link in a text, each as the docs/ file it stands for.
std::vector<std::string> linkedDocs(const std::string &text) {
    std::vector<std::string> files;
    std::regex link("https://quor\\.dev/[^ )\"\n]*");
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
        std::string url = it->str();
        files.push_back(url.starts_with(kSite) ? url.substr(kSite.size()) : "<not docs/: " + url + ">");
    }
    return files;
}

void expectInDocs(const std::vector<std::string> &files) {
    for (const std::string &file : files) {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(QUOR_SOURCE_DIR) + "/docs/" + file)) << file;
    }
}

TEST(DocLinks, InitHeaderAndUsageLinkToPagesOfDocs) {
    TempDir dir, home;
    ASSERT_EQ(runQuor(dir.path, {"init", "blog"}, home.path).status, 0);
    std::vector<std::string> fromInit = linkedDocs(dir.read("quor.json"));
    EXPECT_EQ(fromInit, std::vector<std::string>{"quor.json"});
    expectInDocs(fromInit);

    // The package line is printed when the package cache exists.
    std::filesystem::create_directories(home.path + "/.dorvs");
    QuorResult usage = runQuor(dir.path, {"--help"}, home.path);
    EXPECT_EQ(usage.status, 1);
    std::vector<std::string> fromUsage = linkedDocs(usage.err);
    EXPECT_EQ(fromUsage, std::vector<std::string>{"dorvs.md"}) << usage.err;
    expectInDocs(fromUsage);
}

TEST(DocLinks, TheCommentedSampleIsAConfigurationTheToolAccepts) {
    GenerateApp app;
    std::filesystem::copy_file(std::string(QUOR_SOURCE_DIR) + "/docs/quor.json", app.path("quor.json"),
                               std::filesystem::copy_options::overwrite_existing);
    QuorResult compiled = app.quor({"--route", "api", "compile"});
    EXPECT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    QuorResult database = app.quor({"edit", "quor.database"});
    EXPECT_EQ(database.status, 0) << database.err;
    EXPECT_EQ(database.out, "sdb://db/app.sdb\n");
}

}  // namespace
