// Listing applied and pending migrations.
#include "migrate/status.h"

#include <algorithm>
#include <set>
#include <vector>

#include "migrate/migrate.h"
#include "qel/database.h"
#include "quor/database.h"
#include "rux/log.h"
#include "rux/paths.h"
#include "state/app_state.h"
#include "state/output.h"

// Compares the versions recorded in _QuorMigrations with those that lead the migration file names.
// migrateCommand tests its first word with isStatusWord and hands over to migrationStatus, which
// gathers the recorded set, checks the sorted files against it, then prints recorded versions that
// met no file.
bool isStatusWord(const std::string &word) {
    return word == "status";
}

void migrationStatus() {
    if (app->error) return;
    // Status only reads: a database file that is not there yet is left for
    // the first run to make, and everything is pending.
    QelDatabase *db = nullptr;
    if (!quorRouteHasDatabase(app->route) || quorRouteDatabaseExists(app->route)) {
        std::string error;
        db = quorOpenRouteDatabase(app->route, &error);
        if (!db) {
            raiseError("%s", error.c_str());
            return;
        }
    }
    // A database that never ran a migration has no bookkeeping table yet:
    // everything is pending, and the table is left for the first run to make.
    std::set<int64_t> applied;
    if (std::shared_ptr<QelGrid> grid = db ? qelReadTable(db, "_QuorMigrations") : nullptr) {
        for (const QelRow &row : grid->rows) {
            Text version = qelGetFieldValue(row, "version");
            if (version && sinteger(*version) != 0) applied.insert(sinteger(*version));
        }
    }

    std::string dir = app->migrationsDir ? *app->migrationsDir : "migrations";
    std::vector<std::string> entries = ruxGetPathFiles(dir, RUX_FILES_NO_DIRS);
    std::sort(entries.begin(), entries.end(), [](const std::string &a, const std::string &b) {
        return compareEntryNames(a, b) < 0;
    });
    std::set<int64_t> listed;
    for (const std::string &entry : entries) {
        std::string base = ruxGetPathBase(entry);
        if (!isMigrationFile(base)) continue;
        int64_t version = sinteger(base);
        listed.insert(version);
        ruxPrintf("%-8s %lld %s\n", applied.count(version) ? "applied" : "pending",
                  static_cast<long long>(version), base.c_str());
    }
    for (int64_t version : applied) {
        if (!listed.count(version)) {
            ruxPrintf("%-8s %lld (no migration file)\n", "applied", static_cast<long long>(version));
        }
    }
}
