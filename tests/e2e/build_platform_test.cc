// quor --platform: modules built by Debian's real cross compilers into a
// cache of their own platform, never the host's; names that are not
// platforms, platforms without their compiler, and commands whose modules
// would have to run on this machine are refused with one line.
#include <gtest/gtest.h>

#include <cstdio>

#include "compile/platform_file.h"
#include "rux/paths.h"
#include "rux/strings.h"
#include "support/blog_app.h"

namespace {

// The ELF machine of a file (e_machine): 0x3e x86-64, 0xb7 AArch64, 0x28 ARM;
// -1 when it is not ELF.
int elfMachine(const std::string &path) {
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return -1;
    unsigned char head[20] = {};
    size_t got = fread(head, 1, sizeof(head), file);
    fclose(file);
    if (got < sizeof(head) || head[0] != 0x7f || head[1] != 'E' || head[2] != 'L' || head[3] != 'F')
        return -1;
    return head[18] | (head[19] << 8);
}

// The module of a source in the cache of a platform.
std::string platformModule(const BlogApp &blog, const std::string &platform, const std::string &source) {
    std::string module = blog.module(source);
    return ruxJoinPath(ruxJoinPath(ruxGetPathParent(module), platform), ruxGetPathBase(module));
}

struct CrossCase {
    const char *platform;
    const char *compiler;
    int machine;
};

TEST(PlatformEndToEnd, CrossPlatformsBuildWithTheirCompilerIntoTheirOwnCache) {
    for (const CrossCase &c : {CrossCase{"linux-arm64-release", "aarch64-linux-gnu-gcc", 0xb7},
                               CrossCase{"linux-arm-debug", "arm-linux-gnueabihf-gcc", 0x28}}) {
        SCOPED_TRACE(c.platform);
        BlogApp blog;
        // A development compiler is for this machine: a cross build ignores it.
        blog.dir.write("quor.json", "{\n  name: 'blog',\n  quor: { compiler: 'tcc' }\n}\n");
        QuorResult r = blog.quor({"--platform", c.platform, "--show", "compile"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.compiler), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("tcc"), std::string::npos) << r.out;
        for (const std::string &source : kBlogSources) {
            std::string module = platformModule(blog, c.platform, source);
            EXPECT_EQ(elfMachine(module), c.machine) << module;
            EXPECT_FALSE(ruxPathExists(blog.module(source), RUX_PATH_EXISTS)) << "built into the host's cache";
        }
        // The profile sets the compile mode: release optimizes, debug keeps symbols.
        bool release = std::string(c.platform).ends_with("release");
        EXPECT_EQ(r.out.find(" -O2 ") != std::string::npos, release) << r.out;
        EXPECT_EQ(r.out.find(" -g ") != std::string::npos, !release) << r.out;

        // The host's build beside it is its own: both stay up to date.
        ASSERT_EQ(blog.quor({"compile"}).status, 0);
        for (const std::string &source : kBlogSources) {
            EXPECT_EQ(elfMachine(blog.module(source)), elfMachine("/proc/self/exe")) << source;
        }
        EXPECT_EQ(blog.quor({"--platform", c.platform, "compile"}).out, "");
        EXPECT_EQ(blog.quor({"compile"}).out, "");
    }
}

TEST(PlatformEndToEnd, NamesThatAreNotPlatformsListTheKnownOnes) {
    BlogApp blog;
    for (const char *bad : {"arm64", "linux-arm64-fast", "linux-arm64", "linux--release",
                            "linux-arm64-release-", "plan9-mips-fast"}) {
        SCOPED_TRACE(bad);
        QuorResult r = blog.quor({"--platform", bad, "compile"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, sfmt("Bad platform \"%s\": name it os-arch-profile, with the profile debug "
                              "or release; the known platforms are linux-arm-debug, "
                              "linux-arm-release, linux-arm64-debug, linux-arm64-release, "
                              "linux-x64-debug, linux-x64-release\n",
                              bad));
        EXPECT_EQ(r.out, "");
    }
    QuorResult unknown = blog.quor({"--platform", "windows-x64-debug", "compile"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(unknown.err.starts_with("Cannot find platform: \"windows-x64-debug\": there is no "
                                        "platform file windows-x64.json in "))
        << unknown.err;
    EXPECT_FALSE(blog.dir.exists("cache"));
}

TEST(PlatformEndToEnd, APlatformWhoseCompilerIsMissingNamesIt) {
    BlogApp blog;
    TempDir platforms;
    platforms.write("linux-mips.json", "{ cc: 'mips-linux-gnu-nowhere-gcc', triplet: 'mips-linux-gnu' }\n");
    platforms.write("linux-sparc.json", "{ cc: 'sparc-gcc' ");
    blog.env["QUOR_PLATFORMS"] = platforms.path;
    QuorResult r = blog.quor({"--platform", "linux-mips-release", "compile"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot find platform: \"linux-mips-release\": its compiler "
                     "mips-linux-gnu-nowhere-gcc is not installed\n");
    QuorResult broken = blog.quor({"--platform", "linux-sparc-debug", "compile"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.err.starts_with("Bad platform file " + platforms.join("linux-sparc.json") +
                                       ": line 1"))
        << broken.err;
    // A file added this way is a known platform.
    QuorResult listed = blog.quor({"--platform", "mips", "compile"});
    EXPECT_NE(listed.err.find("linux-mips-debug, linux-mips-release"), std::string::npos) << listed.err;
    EXPECT_FALSE(blog.dir.exists("cache"));
}

TEST(PlatformEndToEnd, ModulesOfAnotherPlatformNeitherServeNorMigrateHere) {
    BlogApp blog;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--platform", "linux-arm64-release", "serve", "127.0.0.1:1"},
          std::vector<std::string>{"--platform", "linux-arm64-release", "migrate"}}) {
        SCOPED_TRACE(args[2]);
        QuorResult r = blog.quor(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot " + args[2] + " for platform \"linux-arm64-release\" on this machine (" +
                             nativeOsArch() + "): its "
                             "modules run only there; build it with --static and run the executable "
                             "on the target\n");
    }
    // This machine's platforms serve and build as ever.
    QuorResult native = blog.quor({"--platform", "linux-x64-release", "--show", "compile"});
    ASSERT_EQ(native.status, 0) << native.err;
    EXPECT_NE(native.out.find(" -O2 "), std::string::npos) << native.out;
    EXPECT_TRUE(ruxPathExists(blog.module("controllers/post.c"), RUX_PATH_EXISTS));
}

}  // namespace
