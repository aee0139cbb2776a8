// Test support for the PostgreSQL provider: the test run's throw-away
// cluster (started by .ci/postgres.sh before the tests, or named by
// QUOR_TEST_PDB) and a private schema in it for each test.
#pragma once

#include <libpq-fe.h>

#include <string>

/// The cluster's database URL ("pdb:///quor_test?host=/tmp/...&user=postgres");
/// empty, with the reason in `why`, when there is none.
std::string pdbClusterUrl(std::string *why);

/// True when a missing cluster must fail the test rather than skip it: in CI.
bool pdbClusterRequired();

/// `url` with one more connection parameter ("name=value", already encoded).
std::string pdbWithParam(const std::string &url, const std::string &param);

/// Ends the test when there is no cluster: a failure in CI, a skip elsewhere.
#define PDB_REQUIRE_CLUSTER(url)                                                   \
    do {                                                                           \
        std::string why_;                                                          \
        url = pdbClusterUrl(&why_);                                                \
        if (url.empty()) {                                                         \
            if (pdbClusterRequired()) FAIL() << "No PostgreSQL cluster: " << why_; \
            GTEST_SKIP() << "No PostgreSQL cluster: " << why_;                     \
        }                                                                          \
    } while (0)

/// A schema of its own in the cluster database, dropped with everything in it
/// when the fixture ends; its URL opens a database that only this test sees.
struct PdbSchema {
    /// Makes the schema; `ok()` is false when the cluster cannot be reached.
    explicit PdbSchema(const std::string &clusterUrl);
    ~PdbSchema();
    PdbSchema(const PdbSchema &) = delete;
    PdbSchema &operator=(const PdbSchema &) = delete;
    bool ok() const { return admin != nullptr; }
    /// Runs SQL as the cluster's administrator; the first cell of the first
    /// row, or "(error) message".
    std::string sql(const std::string &statement) const;

    std::string name;  // the schema
    std::string url;   // "pdb://..." with the schema as the search path
    std::string target;  // the URL without "pdb://", as qelOpen takes it
    PGconn *admin = nullptr;
};
