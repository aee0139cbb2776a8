// Applying and reversing migrations.
#include "migrate/migrate.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

#include "compile/build_source.h"
#include "compile/compile.h"
#include "compile/job_pool.h"
#include "state/app_state.h"
#include "state/output.h"
#include "migrate/migration_plan.h"
#include "migrate/status.h"
#include "qel/database.h"
#include "qel/last_error.h"
#include "http/route.h"
#include "quor/database.h"
#include "quor/route.h"
#include "rux/module.h"
#include "rux/paths.h"
#include "state/shown_text.h"
#include "state/suggest.h"

namespace {

const char *const kMigrationsTable = "_QuorMigrations";

/// Holds the database's migration lock for one run, so that a run in another
/// process waits for this one and then sees what it applied.
struct RunLock {
    QelDatabase *db;
    bool held;
    explicit RunLock(QelDatabase *database) : db(database), held(qelLockRun(database) >= 0) {}
    ~RunLock() {
        if (held) qelUnlockRun(db);
    }
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;
};

// Deletes the database file and opens it afresh in the route's record;
// false with the reason.
bool recreateDatabase(QuorRoute *quor, QelDatabase *db, std::string *error) {
    std::string path = db->path ? db->path : "";
    std::string provider = db->provider ? db->provider : "";
    if (provider == "pdb") {
        *error = sfmt("Cannot recreate the server database %s: drop and create it there", path.c_str());
        return false;
    }
    int flags = db->flags;
    quor->database.reset();
    qelRemoveFiles(path, provider);
    quor->database = qelShare(qelOpen(path, provider, flags | QEL_CREATE));
    if (!quor->database) {
        *error = sfmt("Cannot open database %s", path.c_str());
        return false;
    }
    return true;
}

// The bookkeeping table, made on first use; null with the reason.
std::shared_ptr<QelGrid> readMigrations(QelDatabase *db, std::string *error) {
    std::shared_ptr<QelGrid> grid = qelReadTable(db, kMigrationsTable);
    if (grid) return grid;
    // Made whole or not at all, so a kill never leaves a table without columns.
    if (qelBegin(db) < 0) {
        *error = "Cannot start a transaction on the database";
        return nullptr;
    }
    int made = qelAddTable(db, kMigrationsTable);
    if (made >= 0) {
        made = qelAddColumn(db, kMigrationsTable, "id", QEL_TYPE_INT,
                            QEL_AUTO_INC | QEL_INDEX | QEL_KEY);
    }
    if (made >= 0) made = qelAddColumn(db, kMigrationsTable, "version", QEL_TYPE_STRING, 0);
    if (made < 0 || qelCommit(db) < 0) {
        if (made < 0) qelRollback(db);
        *error = "Cannot add migration";
        return nullptr;
    }
    grid = qelReadTable(db, kMigrationsTable);
    if (!grid) *error = "Cannot read the migrations table";
    return grid;
}

int64_t rowVersion(const QelRow &row) {
    Text version = qelGetFieldValue(row, "version");
    return version ? sinteger(*version) : 0;
}

const QelRow *appliedRow(const QelGrid &grid, int64_t version) {
    for (const QelRow &row : grid.rows) {
        if (rowVersion(row) == version) return &row;
    }
    return nullptr;
}

std::set<int64_t> appliedVersions(const QelGrid &grid) {
    std::set<int64_t> versions;
    for (const QelRow &row : grid.rows) versions.insert(rowVersion(row));
    return versions;
}

// Adds the _QuorMigrations row of an applied version.
bool recordVersion(QelDatabase *db, int64_t version) {
    QelRecord *row = qelCreateRec(db, kMigrationsTable);
    std::string text = std::to_string(version);
    bool ok = row && qelSetField(row, "version", text.c_str()) >= 0 && qelUpdateRec(db, row) >= 0;
    if (row) qelFreeRec(db, row);
    return ok;
}

/// One run of the migration runner, as the command asked for it.
struct MigrationRequest {
    std::string word;         // "", "forw...", "back..." or a target
    bool mayRecreate = false;  // --rebuild deletes and remakes the database
    HttpRoute *route = nullptr;
    std::string migrationsDir;
    BuildSettings build;
};

MigrationRequest migrationRequest(const std::string &word, bool mayRecreate) {
    MigrationRequest request;
    request.word = word;
    request.mayRecreate = mayRecreate && app->rebuild;
    request.route = app->route;
    request.migrationsDir = app->migrationsDir ? *app->migrationsDir : "migrations";
    request.build = buildSettingsFromAppState();
    return request;
}

// Builds, loads and runs one migration; false with the reason.
bool runMigration(const MigrationRequest &request, QelDatabase *db, const std::string &entry,
                  int64_t version, const QelRow *applied, bool backward, std::string *error) {
    BuildResult built =
        buildSource(request.build, SourceRequest{request.route, entry, QuorSourceKind::Migration});
    if (!built.ok) {
        *error = built.error;
        return false;
    }
    std::string base = ruxGetPathBase(entry);
    std::string entryName = migrationEntryName(base);

    // The slots are the loaded module's to fill; never reuse an earlier module's.
    db->forward = nullptr;
    db->backward = nullptr;
    std::unique_ptr<RuxModule> module =
        ruxCreateModule(entry, built.modulePath, entryName, db);
    std::string reason;
    if (!module || ruxLoadModule(*module, &reason) < 0) {
        *error = sfmt("Cannot load migration %s: %s", base.c_str(), reason.c_str());
        return false;
    }
    // The operation and its _QuorMigrations row commit together or not at all.
    // A failure names the migration and, when the database gave one, its cause.
    auto failed = [&](const char *what, bool named = true) {
        std::string cause = qelTakeError();
        *error = sfmt("%s%s%s%s%s", what, named ? " " : "", named ? base.c_str() : "",
                      cause.empty() ? "" : ": ", cause.c_str());
    };
    qelTakeError();
    bool ok = qelBegin(db) >= 0;
    if (!ok) {
        failed("Cannot start a transaction on the database", false);
    } else if (backward) {
        emitNotice("Migrate", "Reverse %s", base.c_str());
        if (!db->backward) {
            *error = sfmt("Cannot reverse migration %s: it sets no backward operation", base.c_str());
            ok = false;
        } else if (db->backward(db) < 0) {
            failed("Cannot reverse migration");
            ok = false;
        } else if (Text id = qelGetFieldValue(*applied, "id")) {
            if (qelRemoveRec(db, kMigrationsTable, id->c_str()) < 0) {
                failed("Cannot update migrations table", false);
                ok = false;
            }
        }
    } else {
        emitNotice("Migrate", "Apply %s ", base.c_str());
        if (!db->forward) {
            *error = sfmt("Cannot apply migration %s: it sets no forward operation", base.c_str());
            ok = false;
        } else if (db->forward(db) < 0) {
            failed("Cannot apply migration");
            ok = false;
        } else if (!recordVersion(db, version)) {
            failed("Cannot update migrations table", false);
            ok = false;
        }
    }
    if (ok && qelCommit(db) < 0) {
        failed("Cannot commit migration");
        ok = false;
    } else if (!ok) {
        qelRollback(db);
    }
    db->forward = nullptr;
    db->backward = nullptr;
    // After a failure the module stays loaded: the process ends soon.
    if (ok) ruxUnloadModule(*module);
    return ok;
}

// A run as the request asks; false with the reason (the lines of the steps
// that ran before are out already).
bool runMigrations(const MigrationRequest &request, std::string *error) {
    QelDatabase *db = quorOpenRouteDatabase(request.route, error);
    if (!db) return false;
    if (request.mayRecreate) {
        QuorRoute *quor = request.route->quorRoute.get();
        if (!recreateDatabase(quor, db, error)) return false;
        db = quor->database.get();
    }
    RunLock lock(db);
    if (!lock.held) {
        *error = "Cannot lock the database for migrations";
        return false;
    }
    std::shared_ptr<QelGrid> migrations = readMigrations(db, error);
    if (!migrations) return false;

    std::vector<std::string> entries = ruxGetPathFiles(request.migrationsDir, RUX_FILES_NO_DIRS);
    std::sort(entries.begin(), entries.end(), [](const std::string &a, const std::string &b) {
        return compareEntryNames(a, b) < 0;
    });
    MigrationPlan plan;
    if (!planMigrations(request.word, entries, appliedVersions(*migrations), &plan, error)) return false;
    for (const MigrationStep &step : plan.steps) {
        const QelRow *applied = appliedRow(*migrations, step.version);
        if (!runMigration(request, db, step.entry, step.version, applied, step.backward, error)) {
            return false;
        }
    }
    if (plan.reportsAll) {
        emitTrace("Migrate", "All migrations %s", plan.backward ? "reversed" : "applied");
    }
    return true;
}

}  // namespace

int compareEntryNames(const std::string &a, const std::string &b) {
    return scmp(a, b);
}

bool isMigrationFile(const std::string &base) {
    return ruxGetPathExt(base) == "c" && !base.empty() && base[0] >= '0' && base[0] <= '9' &&
           sinteger(base) != 0;
}

std::string migrationEntryName(const std::string &base) {
    size_t at = base.find('_');
    std::string name = at == std::string::npos ? base : base.substr(at + 1);
    return "quor_migration_" + ruxReplacePathExt(name, "");
}

void migrateCommand(const std::vector<std::string> &words) {
    if (!words.empty() && isStatusWord(words[0])) return migrationStatus();
    if (app->error) return;
    // A mistyped word ("statsu") is no migration to look for: said before
    // the database is opened.
    if (!words.empty() && !words[0].empty() && !isdigit(static_cast<unsigned char>(words[0][0]))) {
        std::string meant = didYouMean(words[0], {"forward", "backward", "status"});
        if (!meant.empty()) {
            raiseError("Cannot find target migration: %s%s", shownText(words[0]).c_str(), meant.c_str());
            return;
        }
    }
    std::string error;
    if (!runMigrations(migrationRequest(words.empty() ? std::string() : words[0], true), &error)) {
        raiseError("%s", error.c_str());
    }
}

bool applyPendingMigrations(std::string *error) {
    return runMigrations(migrationRequest(std::string(), false), error);
}
