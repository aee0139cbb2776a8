// Checking field words.
#include "generate/fields.h"

#include "generate/names.h"
#include "qel/database.h"
#include "state/output.h"

namespace {

// The reason a field name is refused, or null.
const char *nameProblem(const std::string &name) {
    if (!isCIdentifier(name)) return "Field name \"%s\" must be a valid C identifier";
    if (isSqlKeyword(name)) return "Field name \"%s\" is an SQL keyword";
    // Reading the first character is fine here, since an empty name was already refused as no C
    // identifier.
    if (name[0] == '_') return "Field name \"%s\" must not begin with \"_\"";
    return nullptr;
}

}  // namespace

// Each word passes the type check first, so a word with both a bad type and a bad name reports
// only the type. On failure the list still holds the fields accepted before the bad word.
bool parseFieldWords(const std::vector<std::string> &words, std::vector<FieldSpec> *fields,
                     Reporter &report) {
    fields->clear();
    for (const std::string &word : words) {
        FieldWord field = splitFieldWord(word);
        int code = qelParseTypeString(field.type.c_str());
        if (code < 0) {
            report.error("Unknown type '%s' for field '%s'", field.type.c_str(), field.name.c_str());
            return false;
        }
        if (const char *problem = nameProblem(field.name)) {
            // The problem text is itself the format and must keep exactly one "%s" for the name.
            report.error(problem, field.name.c_str());
            return false;
        }
        // Compares with qelSameName, the same test the migration step uses to match fields against
        // existing columns.
        for (const FieldSpec &earlier : *fields) {
            if (qelSameName(earlier.name, field.name)) {
                report.error("Field \"%s\" is given twice", field.name.c_str());
                return false;
            }
        }
        fields->push_back({field.name, code});
    }
    return true;
}
