// Migration generation: the migration file that creates a table with an
// identifier column and the requested fields, and removes it when reversed.
#include "state/app_state.h"
#include "state/output.h"
#include "generate/generate.h"
#include "generate/names.h"
#include "generate/templates.h"
#include "generate/writer.h"
#include "quor.h"
#include "rux/date.h"
#include "rux/paths.h"

using Words = std::vector<std::string>;

namespace {

// The forward steps for the fields; false after reporting a bad field.
bool addFieldLines(const std::string &table, const Words &fieldWords, std::string *forward) {
    for (const std::string &word : fieldWords) {
        FieldWord field = splitFieldWord(word);
        int code = qelParseTypeString(field.type.c_str());
        if (code < 0) {
            raiseError("Unknown type '%s' for field '%s'", field.type.c_str(), field.name.c_str());
            return false;
        }
        if (!isCIdentifier(field.name)) {
            raiseError("Field name \"%s\" must be a valid C identifier", field.name.c_str());
            return false;
        }
        if (field.name == "id") continue;
        const char *typeName = qelGetTypeString(code);
        std::string constant = "QEL_TYPE_" + supper(typeName ? typeName : "");
        *forward += sfmt("    qelAddColumn(db, \"%s\", \"%s\", %s, 0);\n", table.c_str(),
                         field.name.c_str(), constant.c_str());
    }
    return true;
}

// True when a migration of this name exists already and --force is not set;
// with --force, the earlier files of the name are removed.
bool keepExisting(const std::string &dir, const std::string &name) {
    std::string ending = "_" + name + ".c";
    for (const std::string &entry : ruxGetPathFiles(dir, RUX_FILES_RELATIVE | RUX_FILES_NO_DIRS)) {
        if (!sends(entry, ending)) continue;
        if (!app->force) {
            emitNotice("Exists", "A migration with the same description already exists: %s",
                       entry.c_str());
            return true;
        }
        ruxRemovePath(ruxJoinPath(dir, entry));
    }
    return false;
}

}  // namespace

void writeMigration(const std::string &name, const std::string &table, const std::string &comment,
                    const Words &fieldWords) {
    std::string stamp = sfmt("%s%d", ruxGetDate("%Y%m%d%H%M%S").c_str(), 0);
    if (!isCIdentifier(table)) {
        raiseError("Table name \"%s\" must be a valid C identifier", table.c_str());
        return;
    }
    std::string forward = sfmt("    qelAddTable(db, \"%s\");\n", table.c_str());
    forward += sfmt(
        "    qelAddColumn(db, \"%s\", \"id\", QEL_TYPE_INT, QEL_AUTO_INC | QEL_INDEX | QEL_KEY);\n",
        table.c_str());
    std::string backward = sfmt("    qelRemoveTable(db, \"%s\");\n", table.c_str());
    if (!addFieldLines(table, fieldWords, &forward)) return;

    Tokens tokens = {{"MIGRATION", name},
                     {"TABLE", table},
                     {"COMMENT", comment},
                     {"FORWARD", forward},
                     {"BACKWARD", backward}};
    std::optional<std::string> text = readTemplate("migration", tokens);
    if (!text) return;

    std::string dir = app->migrationsDir ? *app->migrationsDir : "migrations";
    createMissingDirectory(dir);
    if (keepExisting(dir, name)) return;
    writeGeneratedFile(sfmt("%s/%s_%s.c", dir.c_str(), stamp.c_str(), name.c_str()), *text);
}

void generateMigration(const Words &words) {
    if (words.size() < 2) {
        raiseError("Bad migration command line");
        return;
    }
    std::string table = app->table ? *app->table : words[1];
    std::string comment = sfmt("Migration %s", words[0].c_str());
    std::string name = sreplace(slower(comment), " ", "_");
    // The name becomes part of a file name and of the module's entry point.
    if (!isCIdentifier(name)) {
        raiseError(
            "Cannot generate migration. The description may hold only letters, digits and blanks");
        return;
    }
    writeMigration(name, table, comment, Words(words.begin() + 2, words.end()));
}
