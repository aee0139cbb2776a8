// Migration generation: the migration file that creates a table with an
// identifier column and the requested fields, and removes it when reversed.
// When the route database has the table already, the migration adds only
// the columns the table lacks and its reverse removes only those, so rolling
// it back keeps the table's records.
#include <algorithm>

#include "generate/fields.h"
#include "generate/generate.h"
#include "generate/names.h"
#include "generate/templates.h"
#include "generate/writer.h"
#include "qel/database.h"
#include "quor.h"
#include "quor/database.h"
#include "rux/date.h"
#include "rux/paths.h"
#include "state/output.h"
#include "state/shown_text.h"

using Words = std::vector<std::string>;

namespace {

constexpr const char *ID_FLAGS = "QEL_AUTO_INC | QEL_INDEX | QEL_KEY";

/// The forward and backward steps of a migration.
struct Steps {
    std::string forward;
    std::string backward;
};

std::string typeConstant(int code) {
    const char *typeName = qelGetTypeString(code);
    return "QEL_TYPE_" + supper(typeName ? typeName : "");
}

std::string addColumnLine(const std::string &table, const std::string &column,
                          const std::string &type, const std::string &flags) {
    return sfmt("    qelAddColumn(db, \"%s\", \"%s\", %s, %s);\n", table.c_str(), column.c_str(),
                type.c_str(), flags.c_str());
}

// A new table: made with its key and fields, and removed whole.
Steps newTableSteps(const std::string &table, const std::vector<FieldSpec> &fields) {
    Steps steps;
    steps.forward = sfmt("    qelAddTable(db, \"%s\");\n", table.c_str());
    steps.forward += addColumnLine(table, "id", "QEL_TYPE_INT", ID_FLAGS);
    for (const FieldSpec &field : fields) {
        if (field.name == "id") continue;
        steps.forward += addColumnLine(table, field.name, typeConstant(field.type), "0");
    }
    steps.backward = sfmt("    qelRemoveTable(db, \"%s\");\n", table.c_str());
    return steps;
}

// A table that exists: only the columns it lacks, removed in reverse order.
Steps addedColumnSteps(const std::string &table, const std::vector<std::string> &present,
                       const std::vector<FieldSpec> &fields) {
    auto has = [&](const std::string &name) {
        return std::any_of(present.begin(), present.end(),
                           [&](const std::string &column) { return qelSameName(column, name); });
    };
    std::vector<std::pair<std::string, std::string>> added;  // name, type constant and flags
    if (!has("id")) added.push_back({"id", std::string("QEL_TYPE_INT, ") + ID_FLAGS});
    for (const FieldSpec &field : fields) {
        if (field.name == "id" || has(field.name)) continue;
        added.push_back({field.name, typeConstant(field.type) + ", 0"});
    }
    Steps steps;
    for (const auto &[name, typeAndFlags] : added) {
        steps.forward += sfmt("    qelAddColumn(db, \"%s\", \"%s\", %s);\n", table.c_str(),
                              name.c_str(), typeAndFlags.c_str());
    }
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
        steps.backward +=
            sfmt("    qelRemoveColumn(db, \"%s\", \"%s\");\n", table.c_str(), it->first.c_str());
    }
    return steps;
}

// The columns of the table in the route database, or nullopt when the
// application configures no database or the table does not exist yet.
// Sets the error when a configured database cannot be opened.
std::optional<std::vector<std::string>> existingColumns(const GenerateRequest &request,
                                                        const std::string &table,
                                                        Reporter &report) {
    if (!quorRouteHasDatabase(request.route)) return std::nullopt;
    std::string error;
    QelDatabase *db = quorOpenRouteDatabase(request.route, &error);
    if (!db) {
        report.error("%s", error.c_str());
        return std::nullopt;
    }
    std::shared_ptr<QelGrid> grid = qelReadTable(db, table);
    if (!grid) return std::nullopt;
    return grid->columns;
}

// True when a migration of this name exists already and --force is not set;
// with --force, the earlier files of the name are removed.
bool keepExisting(const std::string &dir, const std::string &name, bool force,
                  const Reporter &report) {
    std::string ending = "_" + name + ".c";
    for (const std::string &entry : ruxGetPathFiles(dir, RUX_FILES_RELATIVE | RUX_FILES_NO_DIRS)) {
        if (!sends(entry, ending)) continue;
        if (!force) {
            emitNotice(report.level(), "Exists", "A migration with the same description already exists: %s",
                       entry.c_str());
            return true;
        }
        ruxRemovePath(ruxJoinPath(dir, entry));
    }
    return false;
}

// The date and time with a last digit that counts up, so that migrations
// made in the same second still sort in the order they were made: one past
// the highest stamp in the directory when that is not below the clock's.
std::string nextStamp(const std::string &dir) {
    int64_t stamp = sinteger(ruxGetDate("%Y%m%d%H%M%S")) * 10;
    for (const std::string &entry : ruxGetPathFiles(dir, RUX_FILES_RELATIVE | RUX_FILES_NO_DIRS)) {
        if (entry.size() < 16 || entry[15] != '_') continue;
        std::string digits = entry.substr(0, 15);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        stamp = std::max(stamp, sinteger(digits) + 1);
    }
    return std::to_string(stamp);
}

}  // namespace

void writeMigration(const GenerateRequest &request, const std::string &name,
                    const std::string &table, const std::string &comment,
                    const Words &fieldWords, Reporter &report) {
    if (!isCIdentifier(table)) {
        report.error("Table name \"%s\" must be a valid C identifier", shownText(table).c_str());
        return;
    }
    std::vector<FieldSpec> fields;
    if (!parseFieldWords(fieldWords, &fields, report)) return;
    std::optional<std::vector<std::string>> present = existingColumns(request, table, report);
    if (report.failed()) return;
    Steps steps = present ? addedColumnSteps(table, *present, fields) : newTableSteps(table, fields);

    Tokens tokens = {{"MIGRATION", name},
                     {"TABLE", table},
                     {"COMMENT", comment},
                     {"FORWARD", steps.forward},
                     {"BACKWARD", steps.backward}};
    std::optional<std::string> text = readTemplate(request, "migration", tokens, report);
    if (!text) return;

    const std::string &dir = request.migrationsDir;
    createMissingDirectory(dir, report);
    if (keepExisting(dir, name, request.force, report)) return;
    std::string stamp = nextStamp(dir);
    writeGeneratedFile(sfmt("%s/%s_%s.c", dir.c_str(), stamp.c_str(), name.c_str()), *text,
                       request.force, report);
}

void generateMigration(const GenerateRequest &request, const Words &words, Reporter &report) {
    if (words.size() < 2) {
        report.error("Bad migration command line");
        return;
    }
    std::string table = request.table ? *request.table : words[1];
    std::string comment = sfmt("Migration %s", words[0].c_str());
    std::string name = sreplace(slower(comment), " ", "_");
    // The name becomes part of a file name and of the module's entry point.
    if (!isCIdentifier(name)) {
        report.error(
            "Cannot generate migration. The description may hold only letters, digits and blanks");
        return;
    }
    writeMigration(request, name, table, comment, Words(words.begin() + 2, words.end()), report);
}
