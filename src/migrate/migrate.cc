// Applying and reversing migrations.
#include "migrate/migrate.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "compile/build_source.h"
#include "compile/compile.h"
#include "compile/job_pool.h"
#include "state/app_state.h"
#include "state/output.h"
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

enum class Mode { All, StepForward, StepBackward, Target };

/// What one run does: its mode, direction and, for a target, where it stops.
struct Plan {
    Mode mode = Mode::All;
    bool backward = false;
    int64_t target = 0;
};

bool isSingleStep(Mode mode) {
    return mode == Mode::StepForward || mode == Mode::StepBackward;
}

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
// false after reporting.
bool recreateDatabase(QuorRoute *quor, QelDatabase *db) {
    std::string path = db->path ? db->path : "";
    std::string provider = db->provider ? db->provider : "";
    if (provider == "pdb") {
        raiseError("Cannot recreate the server database %s: drop and create it there",
                   path.c_str());
        return false;
    }
    int flags = db->flags;
    quor->database.reset();
    qelRemoveFiles(path, provider);
    quor->database = qelShare(qelOpen(path, provider, flags | QEL_CREATE));
    if (!quor->database) {
        raiseError("Cannot open database %s", path.c_str());
        return false;
    }
    return true;
}

// The bookkeeping table, made on first use; null after reporting.
std::shared_ptr<QelGrid> readMigrations(QelDatabase *db) {
    std::shared_ptr<QelGrid> grid = qelReadTable(db, kMigrationsTable);
    if (grid) return grid;
    // Made whole or not at all, so a kill never leaves a table without columns.
    if (qelBegin(db) < 0) {
        raiseError("Cannot start a transaction on the database");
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
        raiseError("Cannot add migration");
        return nullptr;
    }
    grid = qelReadTable(db, kMigrationsTable);
    if (!grid) raiseError("Cannot read the migrations table");
    return grid;
}

int64_t rowVersion(const QelRow &row) {
    Text version = qelGetFieldValue(row, "version");
    return version ? sinteger(*version) : 0;
}

// The highest version applied; 0 when none is. Rows keep the order in which
// they were applied, which need not be the order of their versions.
int64_t currentVersion(const QelGrid &grid) {
    int64_t current = 0;
    for (const QelRow &row : grid.rows) current = std::max(current, rowVersion(row));
    return current;
}

const QelRow *appliedRow(const QelGrid &grid, int64_t version) {
    for (const QelRow &row : grid.rows) {
        if (rowVersion(row) == version) return &row;
    }
    return nullptr;
}

// The plan for the first command word; false after reporting an unknown target.
bool makePlan(const std::string &word, int64_t current, const std::vector<std::string> &entries,
              Plan *plan) {
    if (word.empty()) return true;
    if (sstarts(word, "forw")) {
        plan->mode = Mode::StepForward;
        return true;
    }
    if (sstarts(word, "back")) {
        plan->mode = Mode::StepBackward;
        plan->backward = true;
        return true;
    }
    plan->mode = Mode::Target;
    int64_t wanted = sinteger(word);
    auto match = std::find_if(entries.begin(), entries.end(), [&](const std::string &entry) {
        std::string base = ruxGetPathBase(entry);
        return base == word || sinteger(base) == wanted;
    });
    if (match == entries.end() || sinteger(ruxGetPathBase(*match)) == 0) {
        raiseError("Cannot find target migration: %s", shownText(word).c_str());
        return false;
    }
    plan->target = sinteger(ruxGetPathBase(*match));
    plan->backward = current != 0 && plan->target < current;
    return true;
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

// Builds, loads and runs one migration; false after reporting.
bool runMigration(const MigrationRequest &request, QelDatabase *db, const std::string &entry,
                  int64_t version, const QelRow *applied, bool backward) {
    BuildResult built =
        buildSource(request.build, SourceRequest{request.route, entry, QuorSourceKind::Migration});
    if (!built.ok) {
        raiseError("%s", built.error.c_str());
        return false;
    }
    std::string base = ruxGetPathBase(entry);
    std::string entryName = migrationEntryName(base);

    // The slots are the loaded module's to fill; never reuse an earlier module's.
    db->forward = nullptr;
    db->backward = nullptr;
    std::unique_ptr<RuxModule> module =
        ruxCreateModule(entry, built.modulePath, entryName, db);
    std::string error;
    if (!module || ruxLoadModule(*module, &error) < 0) {
        raiseError("Cannot load migration %s: %s", base.c_str(), error.c_str());
        return false;
    }
    // The operation and its _QuorMigrations row commit together or not at all.
    // A failure names the migration and, when the database gave one, its cause.
    auto failed = [&](const char *what, bool named = true) {
        std::string cause = qelTakeError();
        raiseError("%s%s%s%s%s", what, named ? " " : "", named ? base.c_str() : "",
                   cause.empty() ? "" : ": ", cause.c_str());
    };
    qelTakeError();
    bool ok = qelBegin(db) >= 0;
    if (!ok) {
        failed("Cannot start a transaction on the database", false);
    } else if (backward) {
        emitNotice("Migrate", "Reverse %s", base.c_str());
        if (!db->backward) {
            raiseError("Cannot reverse migration %s: it sets no backward operation", base.c_str());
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
            raiseError("Cannot apply migration %s: it sets no forward operation", base.c_str());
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

void runMigrations(const MigrationRequest &request) {
    std::string error;
    QelDatabase *db = quorOpenRouteDatabase(request.route, &error);
    if (!db) {
        raiseError("%s", error.c_str());
        return;
    }
    if (request.mayRecreate) {
        QuorRoute *quor = request.route->quorRoute.get();
        if (!recreateDatabase(quor, db)) return;
        db = quor->database.get();
    }
    RunLock lock(db);
    if (!lock.held) {
        raiseError("Cannot lock the database for migrations");
        return;
    }
    std::shared_ptr<QelGrid> migrations = readMigrations(db);
    if (!migrations) return;
    int64_t current = currentVersion(*migrations);

    std::vector<std::string> entries = ruxGetPathFiles(request.migrationsDir, RUX_FILES_NO_DIRS);
    std::sort(entries.begin(), entries.end(), [](const std::string &a, const std::string &b) {
        return compareEntryNames(a, b) < 0;
    });

    Plan plan;
    if (!makePlan(request.word, current, entries, &plan)) return;

    // A backward run reverses the latest migrations first.
    std::vector<std::string> order = entries;
    if (plan.backward) std::reverse(order.begin(), order.end());
    for (const std::string &entry : order) {
        std::string base = ruxGetPathBase(entry);
        if (!isMigrationFile(base)) continue;
        int64_t version = sinteger(base);
        // Moving back to a target leaves the target itself applied.
        if (plan.backward && plan.mode == Mode::Target && version == plan.target) return;
        const QelRow *applied = appliedRow(*migrations, version);
        if ((applied != nullptr) == plan.backward) {
            if (!runMigration(request, db, entry, version, applied, plan.backward)) return;
            if (isSingleStep(plan.mode)) return;
        }
        if (version == plan.target) return;
    }
    if (!isSingleStep(plan.mode)) {
        emitTrace("Migrate", "All migrations %s", plan.backward ? "reversed" : "applied");
    }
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
    runMigrations(migrationRequest(words.empty() ? std::string() : words[0], true));
}

void applyPendingMigrations() {
    if (app->error) return;
    runMigrations(migrationRequest(std::string(), false));
}
