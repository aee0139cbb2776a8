// Symbolic links in a route's folders: followed within the route's folders,
// never out of them nor back up into a folder the walk is in, and each link
// not followed said once at level 2 of the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include "rux/strings.h"
#include "support/quor_run.h"

namespace {

TEST(SourceLinks, OnlyLinksWithinTheRoutesFoldersAreFollowed) {
    TempDir app, home, elsewhere;
    app.write("quor.json", "{ name: 'links' }\n");
    app.write("package.json", "{ name: 'links', version: '1.0.0' }\n");
    app.write("dist/index.quor", "<p>index</p>\n");
    app.write("views/shared/part.quor", "<p>part</p>\n");
    elsewhere.write("out.quor", "<p>outside</p>\n");
    elsewhere.write("lib/deep.quor", "<p>deep</p>\n");
    struct Link {
        const char *at;
        std::string to;
        bool followed;
    } links[] = {
        {"dist/out.quor", elsewhere.join("out.quor"), false},  // a file elsewhere
        {"dist/lib", elsewhere.path + "/lib", false},          // a folder elsewhere
        {"dist/updir", "..", false},                           // the home: the whole application
        {"dist/self", ".", false},                             // the folder it is in
        {"dist/shared", "../views/shared", true},              // another folder of the route
    };
    for (const Link &link : links) ASSERT_EQ(symlink(link.to.c_str(), app.join(link.at).c_str()), 0) << link.at;

    QuorResult r = runQuor(app.path, {"--log", "stderr:2", "compile"}, home.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const Link &link : links) {
        std::string said = "Not following " + app.join(link.at) + ": ";
        size_t at = r.err.find(said);
        if (link.followed) {
            EXPECT_EQ(at, std::string::npos) << link.at << "\n" << r.err;
        } else {
            ASSERT_NE(at, std::string::npos) << link.at << "\n" << r.err;
            EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said twice: " << link.at;
        }
    }
    // Compiled: the page, the view, and the view again through the link in dist/.
    EXPECT_NE(r.out.find("[Parse] dist/index.quor"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[Parse] views/shared/part.quor"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[Parse] dist/shared/part.quor"), std::string::npos) << r.out;
    for (const char *never : {"out.quor", "deep.quor", "updir", "self"}) {
        EXPECT_EQ(r.out.find(never), std::string::npos) << never << "\n" << r.out;
    }
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;

    // Without the log's level 2, nothing is said.
    QuorResult quiet = runQuor(app.path, {"compile"}, home.path);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
}

}  // namespace
