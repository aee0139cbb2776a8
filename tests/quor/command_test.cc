// Command templates: every token's value, the words that list tokens give,
// and file names that stay exactly one argument when the line is split the
// way the runtime splits commands.
#include "quor/command.h"

#include <gtest/gtest.h>

#include "http/route.h"
#include "quor/route.h"
#include "rux/paths.h"
#include "rux/process.h"
#include "rux/runtime.h"

namespace {

using Args = std::vector<std::string>;

/// A route with a cache directory and an environment for build commands.
class CommandTest : public testing::Test {
  protected:
    // The QuorRoute starts with no environment and no debugCompiler, so the fallbacks are what a
    // test sees until it sets these itself: ${CC} gives cc and ${LIBS} gives nothing.
    void SetUp() override {
        route.home = "/srv/blog";
        route.dirs["CACHE"] = "/srv/blog/cache";
        route.quorRoute = std::make_shared<QuorRoute>();
    }
    // Expands the template and splits the line with ruxParseArgs, so tests compare the arguments a
    // command would receive, not one particular way of quoting them. A failed expansion is
    // recorded with its reason and gives an empty list, so the caller's comparison still runs
    // without reading a null line.
    Args expand(std::string_view templ, std::string_view source = "/srv/blog/cache/view_a.c",
                std::string_view module = "/srv/blog/cache/view_a.so",
                QuorCompileMode mode = QuorCompileMode::Debug) {
        std::string error;
        Text line = quorExpandCommand(&route, templ, source, module, mode, &error);
        EXPECT_TRUE(line) << error;
        return line ? ruxParseArgs(*line) : Args{};
    }
    HttpRoute route;
};

}  // namespace

TEST_F(CommandTest, DefaultTemplateCompilesAndLinksInOneStep) {
    std::string inc = quorGetIncludeDir();
    EXPECT_TRUE(ruxPathExists(ruxJoinPath(inc, "quor.h"), RUX_PATH_READABLE)) << inc;
    EXPECT_EQ(expand(quorDefaultCompileTemplate()),
              (Args{"cc", "-shared", "-fPIC", "-g", "-Wall", "-I" + inc, "-o",
                    "/srv/blog/cache/view_a.so", "/srv/blog/cache/view_a.c"}));
    // The mode changes one argument in place: index 3, where the debug line above has -g, holds
    // -O2.
    Args optimized =
        expand(quorDefaultCompileTemplate(), "a.c", "a.so", QuorCompileMode::Optimized);
    EXPECT_EQ(optimized[3], "-O2");
}

TEST_F(CommandTest, EveryTokenHasItsValue) {
    std::string app = ruxGetAppDir();
    // Each template is expanded once per mode. The two expected lists differ just for ${CFLAGS}
    // and ${DEBUG}; paths and the compiler must not depend on the mode. ${OUT} is the module path
    // without its extension, so view_a.so gives view_a, and ${SHOBJ} or ${OBJ} puts .so or .o
    // back.
    struct Case {
        const char *templ;
        Args debug, optimized;
    } cases[] = {
        {"${CC}", {"cc"}, {"cc"}},
        {"${CFLAGS}", {"-g"}, {"-O2"}},
        {"${DEBUG}", {"-DQUOR_DEBUG"}, {"-DNDEBUG"}},
        {"${INC}", {quorGetIncludeDir()}, {quorGetIncludeDir()}},
        {"${SRC}", {"/srv/blog/cache/view_a.c"}, {"/srv/blog/cache/view_a.c"}},
        {"${MOD}", {"/srv/blog/cache/view_a.so"}, {"/srv/blog/cache/view_a.so"}},
        {"${OUT}${SHOBJ} ${OUT}${OBJ}",
         {"/srv/blog/cache/view_a.so", "/srv/blog/cache/view_a.o"},
         {"/srv/blog/cache/view_a.so", "/srv/blog/cache/view_a.o"}},
        {"${LIBPATH}", {ruxNormalizePath(app + "/../lib")}, {ruxNormalizePath(app + "/../lib")}},
        {"x ${LIBS}", {"x"}, {"x"}},
        {"${DIR} ${CACHE}",
         {"/srv/blog/cache", "/srv/blog/cache"},
         {"/srv/blog/cache", "/srv/blog/cache"}},
        {"${HOME}", {"/srv/blog"}, {"/srv/blog"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(expand(c.templ), c.debug) << c.templ;
        EXPECT_EQ(expand(c.templ, "/srv/blog/cache/view_a.c", "/srv/blog/cache/view_a.so",
                         QuorCompileMode::Optimized),
                  c.optimized)
            << c.templ;
    }
    // Without a cache directory the module's own directory stands in.
    route.dirs.clear();
    EXPECT_EQ(expand("${CACHE}", "s.c", "/tmp/m/x.so"), Args{"/tmp/m"});
}

TEST_F(CommandTest, EnvironmentSuppliesCompilerFlagsAndLibraries) {
    route.quorRoute->environment = {
        {"CC", "gcc-12"}, {"CFLAGS", "-Wextra  -DLEVEL=2"}, {"LIBS", "-lm -lz"}};
    // The mode's own -g comes before the environment's flags, and the two spaces in CFLAGS leave
    // no empty argument between -Wextra and -DLEVEL=2.
    EXPECT_EQ(expand("${CC} ${CFLAGS} -o ${MOD} ${SRC} ${LIBS}", "a.c", "a.so"),
              (Args{"gcc-12", "-g", "-Wextra", "-DLEVEL=2", "-o", "a.so", "a.c", "-lm", "-lz"}));
    // Inside a larger word or in quotes, a list stays one argument.
    EXPECT_EQ(expand("\"${LIBS}\" -X${CFLAGS}", "a.c", "a.so"),
              (Args{"-lm -lz", "-X-g -Wextra -DLEVEL=2"}));
}

TEST_F(CommandTest, TheDevelopmentCompilerBuildsWithSymbolsOnly) {
    route.quorRoute->environment = {{"CC", "gcc-12"}};
    route.quorRoute->debugCompiler = "tcc";
    // In debug mode debugCompiler wins over the environment's CC. An optimized build passes over
    // it, taking gcc-12 while CC is set and plain cc once the environment is cleared, though
    // debugCompiler is still tcc.
    EXPECT_EQ(expand("${CC}"), Args{"tcc"});
    EXPECT_EQ(expand("${CC}", "a.c", "a.so", QuorCompileMode::Optimized), Args{"gcc-12"});
    route.quorRoute->environment.clear();
    EXPECT_EQ(expand("${CC}", "a.c", "a.so", QuorCompileMode::Optimized), Args{"cc"});
}

TEST_F(CommandTest, FileNamesStayOneArgument) {
    // Names with spaces, quotes, backslashes, a tab and shell syntax. The source named ${MOD}.c
    // also shows that an inserted value is not searched for tokens again: it must come out with
    // those characters, not with the module's path.
    struct Case {
        std::string source, module;
    } cases[] = {
        {"/my apps/blog/x.c", "/my apps/blog/x.so"},
        {"/a/\"quoted\".c", "/a/back\\slash.so"},
        {"/a/x.c; rm -rf ~", "/a/$(touch pwned).so"},
        {"/a/${MOD}.c", "/a/\tx\\\".so"},
        {"/a/it's.c", "/a/\\\\.so"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(expand("${CC} -o ${MOD} ${SRC}", c.source, c.module),
                  (Args{"cc", "-o", c.module, c.source}))
            << c.source;
        // The same names again, now joined to other text: after a bare -o, and between quotes that
        // the template itself wrote. Quoting has to fit the place where the token stands, or the
        // argument would end early.
        EXPECT_EQ(expand("-o${MOD} \"-DS=${SRC}\"", c.source, c.module),
                  (Args{"-o" + c.module, "-DS=" + c.source}))
            << c.source;
    }
}

TEST_F(CommandTest, TemplateWordsSplitAsTheRuntimeSplitsThem) {
    // The template's own quoting survives expansion: run as expanded, a
    // template without tokens gives the arguments it gives when run as is.
    const char *templates[] = {
        R"(cc  "-DNAME=\"a b\"" -c	x\\y)",
        R"(a"b c"d)",
        R"(cc "")",
        R"("x\\" 'y z')",
        R"(p\"q r" s)",
        R"(cc "unclosed quote)",
        "cc\n-c\r\n-o x",
    };
    for (const char *templ : templates) EXPECT_EQ(expand(templ), ruxParseArgs(templ)) << templ;
    // Tokens and the template's own quoting together. Inside quotes \" becomes a plain quote,
    // while the two backslashes in the unquoted x\\y both stay, which the expected C++ literal
    // spells as four.
    EXPECT_EQ(expand(R"(${CC} "-DNAME=\"a b\"" -c x\\y)"),
              (Args{"cc", "-DNAME=\"a b\"", "-c", "x\\\\y"}));
}

TEST_F(CommandTest, BadTemplatesGiveNullAndAReason) {
    // The messages are compared whole, so they must quote the template as written. ${LIBS} is a
    // known token, but with no environment it leaves no words, and that is an error when nothing
    // else stands in the template.
    struct Case {
        const char *templ, *error;
    } cases[] = {
        {"${CC} ${NOPE}", "unknown token ${NOPE} in command template \"${CC} ${NOPE}\""},
        {"${CC} -o ${MOD", "unclosed ${ in command template \"${CC} -o ${MOD\""},
        {"   ", "empty command template"},
        {"${LIBS}", "command template \"${LIBS}\" expands to nothing"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_EQ(quorExpandCommand(&route, c.templ, "a.c", "a.so", QuorCompileMode::Debug, &error),
                  std::nullopt);
        EXPECT_EQ(error, c.error);
    }
}
