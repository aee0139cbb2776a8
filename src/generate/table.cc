// Table generation: changes the route database's schema at once, as one
// batch saved at the end, so the changes made before an error are kept.
#include "state/app_state.h"
#include "state/output.h"
#include "generate/fields.h"
#include "generate/generate.h"
#include "generate/names.h"
#include "migrate/route_database.h"
#include "quor.h"

using Words = std::vector<std::string>;

namespace {

// Adds the table with its identifier column unless it exists already.
void addTable(QelDatabase *db, const std::string &table) {
    int added = qelAddTable(db, table.c_str());
    if (added == QEL_ERR_EXISTS) return;
    if (added < 0) {
        raiseError("Cannot add table '%s'", table.c_str());
        return;
    }
    if (qelAddColumn(db, table.c_str(), "id", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY) !=
        0) {
        raiseError("Cannot add column 'id'");
    }
}

// Adds each field, or changes its type when the column exists.
void addFields(QelDatabase *db, const std::string &table, const Words &fieldWords) {
    for (const std::string &word : fieldWords) {
        if (app->error) return;
        std::vector<FieldSpec> one;
        if (!parseFieldWords({word}, &one)) return;
        const FieldSpec &field = one[0];
        int added = qelAddColumn(db, table.c_str(), field.name.c_str(), field.type, 0);
        if (added == QEL_ERR_EXISTS) {
            qelChangeColumn(db, table.c_str(), field.name.c_str(), field.type, 0);
        } else if (added != 0) {
            raiseError("Cannot add column '%s'", field.name.c_str());
            return;
        }
    }
}

}  // namespace

void generateTable(const Words &words) {
    if (!app->table) {
        if (words.empty()) {
            raiseError("Missing table name: quor generate table name [field:type ...]");
            return;
        }
        app->table = words[0];
    }
    const std::string table = *app->table;
    if (!isCIdentifier(table)) {
        raiseError("Table name \"%s\" must be a valid C identifier", table.c_str());
        return;
    }
    QelDatabase *db = routeDatabase();
    if (!db) return;
    db->flags |= QEL_BATCH;
    addTable(db, table);
    if (!app->error && !words.empty()) addFields(db, table, Words(words.begin() + 1, words.end()));
    db->flags &= ~QEL_BATCH;
    if (qelSave(db) < 0) {
        raiseError("Cannot save the database schema");
        return;
    }
    emitNotice("Update", "Database schema");
}
