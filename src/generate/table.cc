// Table generation: changes the route database's schema at once, as one
// batch saved at the end, so the changes made before an error are kept.
#include "state/output.h"
#include "generate/fields.h"
#include "generate/generate.h"
#include "generate/names.h"
#include "quor.h"
#include "quor/database.h"
#include "state/shown_text.h"

using Words = std::vector<std::string>;

namespace {

// Adds the table with its identifier column unless it exists already.
void addTable(QelDatabase *db, const std::string &table, Reporter &report) {
    int added = qelAddTable(db, table.c_str());
    if (added == QEL_ERR_EXISTS) return;
    if (added < 0) {
        report.error("Cannot add table '%s'", shownText(table).c_str());
        return;
    }
    if (qelAddColumn(db, table.c_str(), "id", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY) !=
        0) {
        report.error("Cannot add column 'id'");
    }
}

// Adds each field, or changes its type when the column exists.
void addFields(QelDatabase *db, const std::string &table, const Words &fieldWords,
               Reporter &report) {
    for (const std::string &word : fieldWords) {
        if (report.failed()) return;
        std::vector<FieldSpec> one;
        if (!parseFieldWords({word}, &one, report)) return;
        const FieldSpec &field = one[0];
        int added = qelAddColumn(db, table.c_str(), field.name.c_str(), field.type, 0);
        if (added == QEL_ERR_EXISTS) {
            qelChangeColumn(db, table.c_str(), field.name.c_str(), field.type, 0);
        } else if (added != 0) {
            report.error("Cannot add column '%s'", shownText(field.name).c_str());
            return;
        }
    }
}

}  // namespace

void generateTable(const GenerateRequest &request, const Words &words, Reporter &report) {
    if (!request.table && words.empty()) {
        report.error("Missing table name: quor generate table name [field:type ...]");
        return;
    }
    const std::string table = request.table ? *request.table : words[0];
    if (!isCIdentifier(table)) {
        report.error("Table name \"%s\" must be a valid C identifier", shownText(table).c_str());
        return;
    }
    std::string error;
    QelDatabase *db = quorOpenRouteDatabase(request.route, &error);
    if (!db) {
        report.error("%s", error.c_str());
        return;
    }
    db->flags |= QEL_BATCH;
    addTable(db, table, report);
    if (!report.failed() && !words.empty()) {
        addFields(db, table, Words(words.begin() + 1, words.end()), report);
    }
    db->flags &= ~QEL_BATCH;
    if (qelSave(db) < 0) {
        report.error("Cannot save the database schema");
        return;
    }
    emitNotice(report.level(), "Update", "Database schema");
}
