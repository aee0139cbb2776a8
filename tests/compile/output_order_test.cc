// What a parallel build prints, with the real compiler: each source's lines
// and its compiler's warnings together, in the order a one-job build prints
// them, the warnings on standard error, the same on every run.
#include <gtest/gtest.h>
#include <unistd.h>

#include "rux/strings.h"
#include "support/quor_run.h"

namespace {

/// Twelve controllers, every third one with a warning.
struct WarningApp {
    WarningApp() {
        dir.write("quor.json", "{ name: 'warn' }\n");
        dir.write("package.json", "{ name: 'warn', version: '1.0.0' }\n");
        for (int i = 0; i < 12; i++) {
            std::string unused = i % 3 == 0 ? sfmt("    int unused%d = %d;\n", i, i) : "";
            dir.write(sfmt("controllers/c%02d.c", i),
                      sfmt("#include \"quor.h\"\n"
                           "static void show(QuorRequest *rq) {\n%s    quorWrite(rq, \"%d\");\n}\n"
                           "QUOR_EXPORT int quor_controller_warn_c%02d(HttpRoute *route, RuxModule *m) {\n"
                           "    (void)m;\n    quorDefineAction(route, \"/c%02d/show\", show);\n    return 0;\n}\n",
                           unused.c_str(), i, i, i));
        }
    }
    QuorResult build(const char *jobs, bool merged) const {
        std::vector<std::string> args = {"--rebuild", "compile"};
        std::map<std::string, std::string> env = {{"QUOR_JOBS", jobs}};
        if (!merged) return runQuor(dir.path, args, home.path, env);
        return runQuorWith(quorBinary(), dir.path, args, home.path, env, "", [] { return dup2(1, 2) == 2; });
    }
    TempDir dir, home;
};

TEST(BuildOutput, EightJobsPrintWhatOneJobPrintsEveryTime) {
    WarningApp app;
    QuorResult serial = app.build("1", false);
    ASSERT_EQ(serial.status, 0) << serial.err;
    QuorResult serialMerged = app.build("1", true);
    // The warnings go to standard error, each right after its source's line.
    EXPECT_EQ(std::count(serial.out.begin(), serial.out.end(), '\n'), 12) << serial.out;
    EXPECT_EQ(serial.out.find("warning"), std::string::npos) << serial.out;
    for (int i : {0, 3, 6, 9}) {
        std::string line = sfmt("[Compile] controllers/c%02d.c\n", i);
        size_t at = serialMerged.out.find(line);
        ASSERT_NE(at, std::string::npos) << serialMerged.out;
        size_t next = serialMerged.out.find("[Compile]", at + line.size());
        std::string warning = sfmt("unused%d", i);  // quoted as the locale quotes
        size_t warned = serialMerged.out.find(warning, at);
        EXPECT_TRUE(warned != std::string::npos && warned < next) << i << "\n" << serialMerged.out;
        EXPECT_NE(serial.err.find(warning), std::string::npos) << serial.err;
    }
    for (int run = 0; run < 20; run++) {
        QuorResult parallel = app.build("8", run % 2 == 1);
        ASSERT_EQ(parallel.status, 0) << parallel.err;
        if (run % 2 == 1) {
            EXPECT_EQ(parallel.out, serialMerged.out) << "run " << run;
        } else {
            EXPECT_EQ(parallel.out, serial.out) << "run " << run;
            EXPECT_EQ(parallel.err, serial.err) << "run " << run;
        }
    }
}

}  // namespace
