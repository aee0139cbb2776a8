// The database interface as C modules see it: a migration and a reader
// compiled with the system C compiler against include/quor.h under strict
// C99 warnings, loaded into this process (which exports the qel calls as the
// tool does) and run against every provider.
#include <dlfcn.h>

#include <array>
#include <cstdio>

#include "qel/qel_fixture.h"

namespace {

/// Builds tests/qel/qel_probe.c into a module once for every test of the file.
class QelCInterfaceTest : public QelProviderTest {
  protected:
    static void SetUpTestSuite() {
        moduleDir = new TempDir;
        std::string module = moduleDir->join("probe.so");
        std::string command =
            std::string("cc -std=c99 -pedantic -Wall -Wextra -Werror -shared -fPIC -I") +
            QUOR_SOURCE_DIR "/include " QUOR_SOURCE_DIR "/tests/qel/qel_probe.c -o " + module +
            " 2>&1";
        FILE *pipe = popen(command.c_str(), "r");
        std::array<char, 4096> buffer;
        size_t n;
        while (pipe && (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            compileOutput.append(buffer.data(), n);
        compileStatus = pipe ? pclose(pipe) : -1;
        if (compileStatus == 0) handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    static void TearDownTestSuite() {
        if (handle) dlclose(handle);
        delete moduleDir;
    }
    void SetUp() override {
        QelProviderTest::SetUp();
        ASSERT_EQ(compileStatus, 0) << compileOutput;
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    template <class F>
    static F *symbol(const char *name) {
        return reinterpret_cast<F *>(dlsym(handle, name));
    }

    static inline TempDir *moduleDir = nullptr;
    static inline std::string compileOutput;
    static inline int compileStatus = -1;
    static inline void *handle = nullptr;
};

TEST_P(QelCInterfaceTest, MigrationAppliesAndReversesThroughTheCCalls) {
    auto entry = symbol<int(void *, RuxModule *)>("quor_migration_probe");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry(db, nullptr), 0);
    ASSERT_NE(db->forward, nullptr);
    ASSERT_NE(db->backward, nullptr);

    EXPECT_EQ(db->forward(db), 0);
    EXPECT_LT(db->forward(db), 0);  // applied twice: every call reports the existing name
    reopen();
    EXPECT_EQ(columnNames(db, "note"), (std::vector<std::string>{"id", "body"}));

    auto records = symbol<const char *(QelDatabase *)>("probeRecords");
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(std::string(records(db)), provider() + " int 0,0,0,-4 2: 1=changed 2=second");
    reopen();
    EXPECT_EQ(cells(db, "note"), (Cells{{"1", "changed"}, {"2", "second"}}));

    entry(db, nullptr);
    EXPECT_EQ(db->backward(db), 0);
    EXPECT_EQ(qelReadTable(db, "note"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Providers, QelCInterfaceTest, allProviders(), providerName);

}  // namespace
