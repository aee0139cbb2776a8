// The test run's PostgreSQL cluster and a private schema in it per test.
#include "support/pdb_cluster.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace {

// Locates the PostgreSQL cluster the tests share and gives each PdbSchema a schema of its own
// there. The cluster URL comes from the environment or else from the first line of a state file.
// PdbSchema rewrites it for libpq, opens an administrator connection and derives a second URL
// whose search path is the new schema. Setup and teardown both go through sql(), which needs that
// connection.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::string pdbClusterUrl(std::string *why) {
    if (const char *given = std::getenv("QUOR_TEST_PDB"); given && *given) return given;
    std::string state = std::string(QUOR_BUILD_DIR) + "/pdb-cluster";
    std::ifstream in(state);
    std::string line;
    if (!in || !std::getline(in, line)) {
        *why = "QUOR_TEST_PDB is not set and the test run started no cluster (" + state +
               " is missing: run the tests through ctest)";
        return "";
    }
    line = trimmed(line);
    // The file holds either a URL or the reason there is none, so a line without the prefix is
    // handed back as the explanation.
    if (line.rfind("pdb://", 0) != 0) {
        *why = line;
        return "";
    }
    return line;
}

bool pdbClusterRequired() {
    const char *ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

std::string pdbWithParam(const std::string &url, const std::string &param) {
    return url + (url.find('?') == std::string::npos ? "?" : "&") + param;
}

PdbSchema::PdbSchema(const std::string &clusterUrl) {
    static std::atomic<int> counter{0};
    // The process id separates test processes running at once, the counter the schemas within one:
    // process 4120 makes t4120_0, then t4120_1.
    name = "t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    std::string conninfo = "postgresql://" + clusterUrl.substr(6);
    admin = PQconnectdb(conninfo.c_str());
    if (PQstatus(admin) != CONNECTION_OK) {
        PQfinish(admin);
        admin = nullptr;
        return;
    }
    // Dropping a schema that does not exist raises a notice, which libpq would otherwise print on
    // standard error.
    PQsetNoticeProcessor(admin, [](void *, const char *) {}, nullptr);
    // Process ids come round again, so a killed run may have left a schema of this name, and
    // CREATE would then fail.
    sql("DROP SCHEMA IF EXISTS \"" + name + "\" CASCADE");
    sql("CREATE SCHEMA \"" + name + "\"");
    sql("GRANT ALL ON SCHEMA \"" + name + "\" TO quor_pass");
    url = pdbWithParam(clusterUrl, "options=-csearch_path%3D" + name);
    target = url.substr(6);
}

PdbSchema::~PdbSchema() {
    if (!admin) return;
    sql("DROP SCHEMA IF EXISTS \"" + name + "\" CASCADE");
    PQfinish(admin);
}

std::string PdbSchema::sql(const std::string &statement) const {
    if (!admin) return "(error) no connection";
    PGresult *result = PQexec(admin, statement.c_str());
    std::string out;
    ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        out = "(error) " + trimmed(PQresultErrorMessage(result));
    } else if (PQntuples(result) > 0 && PQnfields(result) > 0) {
        out = PQgetisnull(result, 0, 0) ? "(null)" : PQgetvalue(result, 0, 0);
    }
    PQclear(result);
    return out;
}
