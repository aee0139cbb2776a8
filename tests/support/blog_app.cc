// The blog application of the build tests.
#include "support/blog_app.h"

#include <chrono>
#include <thread>

#include "rux/digest.h"
#include "rux/paths.h"

// Writes a small application to disk, runs the tool in it and works out where the module of each
// source ends up. Paths relative to the application's directory tie the parts together: the
// constructor writes them, moduleRel turns them into cache names, and this list names the ones
// that get a module of their own. A source added to the constructor therefore belongs here too,
// while the layouts are written but not listed.
const std::vector<std::string> kBlogSources = {
    "controllers/post.c", "controllers/user.c", "views/post/list.quor",
    "src/app.c",          "dist/about.quor",    "dist/index.quor",
};

namespace {

// The text must not contain a closing parenthesis directly followed by a double quote, which would
// end the raw string. The entry function's name carries the application name and the file's base
// name.
const char *const kPost = R"(#include "quor.h"

static void post_list(QuorRequest *rq) { quorWrite(rq, "post list"); }

QUOR_EXPORT int quor_controller_blog_post(HttpRoute *route, RuxModule *module) {
    (void)module;
    quorDefineAction(route, "/post/list", post_list);
    return 0;
}
)";

const char *const kUser = R"(#include "quor.h"

static void user_show(QuorRequest *rq) {
    quorWriteFmt(rq, "user %s", quorGetParam(rq, "id", "none"));
}

QUOR_EXPORT int quor_controller_blog_user(HttpRoute *route, RuxModule *module) {
    (void)module;
    quorDefineAction(route, "/user/show", user_show);
    return 0;
}
)";

// The application source has an entry name made from the application name alone, with no file
// part.
const char *const kApp = R"(#include "quor.h"

static void app_status(QuorRequest *rq) { quorWrite(rq, "up"); }

QUOR_EXPORT int quor_app_blog(HttpRoute *route, RuxModule *module) {
    (void)module;
    quorDefineAction(route, "/status", app_status);
    return 0;
}
)";

}  // namespace

// The name 'blog' also appears in the entry functions above and in the digest text of moduleRel,
// so all of them change together. The post list names the wide layout, while the index page names
// none.
BlogApp::BlogApp() {
    dir.write("package.json", "{\n  name: 'blog',\n  title: 'Blog',\n  version: '1.0.0'\n}\n");
    dir.write("quor.json", "{\n  name: 'blog',\n  http: {},\n  quor: {}\n}\n");
    dir.write("controllers/post.c", kPost);
    dir.write("controllers/user.c", kUser);
    dir.write("src/app.c", kApp);
    dir.write(
        "views/post/list.quor",
        "<%@ layout \"wide.quor\" %>\n<ul><li><%= quorGetParam(rq, \"q\", \"all\") %></li></ul>\n");
    dir.write("layouts/default.quor", "<html><body>\n<%@ content %>\n</body></html>\n");
    dir.write("layouts/wide.quor", "<div class=\"wide\">\n<%@ content %>\n</div>\n");
    dir.write("dist/index.quor", "<h1>Blog</h1>\n");
    dir.write("dist/about.quor", "<%@ layout \"\" %>\n<p>About <%= \"us & them\" %></p>\n");
}

QuorResult BlogApp::quor(const std::vector<std::string> &args) const {
    return runQuor(dir.path, args, home.path, env);
}

// The directory picks the prefix, and whatever is left, views and dist pages alike, gets "view_".
// For "controllers/post.c" the result is "cache/controller_", the digest of
// "blog:controllers/post.c", then ".so".
std::string BlogApp::moduleRel(const std::string &source) const {
    std::string prefix = source.starts_with("controllers/")  ? "controller_"
                         : source.starts_with("src/")        ? "app_"
                         : source.starts_with("migrations/") ? "migration_"
                                                             : "view_";
    return "cache/" + ruxGetMD5WithPrefix("blog:" + source, prefix) + ".so";
}

std::string BlogApp::module(const std::string &source) const {
    return dir.join(moduleRel(source));
}

// Rewrites the file so the file system stamps it with the same clock as the
// modules; the pause lets that clock move past the last module's stamp.
void BlogApp::touch(const std::string &relative) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The same bytes go back, so only the modification time can make the file look changed.
    dir.write(relative, dir.read(relative));
}

std::vector<std::string> BlogApp::cacheEntries() const {
    std::vector<std::string> entries;
    for (std::string &entry : ruxGetPathFiles(dir.join("cache"), RUX_FILES_RELATIVE)) {
        // Other files, stale modules included, stay in the result, so a test can see what a build
        // left behind.
        if (entry == "quor.deps" || entry.ends_with(".sources")) continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}
