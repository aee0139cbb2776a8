// Checking field words.
#include "generate/fields.h"

#include "generate/names.h"
#include "qel/database.h"
#include "state/output.h"
#include "state/shown_text.h"
#include "state/suggest.h"

namespace {

// The reason a field name is refused, or null.
const char *nameProblem(const std::string &name) {
    // Each reason is a printf format with exactly one %s, which parseFieldWords fills with the
    // name, so a new reason must keep that shape. The first reason that applies wins.
    if (!isCIdentifier(name)) return "Field name \"%s\" must be a valid C identifier";
    if (isSqlKeyword(name)) return "Field name \"%s\" is an SQL keyword";
    if (name[0] == '_') return "Field name \"%s\" must not begin with \"_\"";
    return nullptr;
}

}  // namespace

std::vector<std::string> fieldTypeNames() {
    std::vector<std::string> names;
    // Type codes count up from 1, and the first code without a name ends the list, so a gap in the
    // codes would cut it short.
    for (int code = 1; const char *name = qelGetTypeString(code); code++) names.push_back(name);
    return names;
}

bool parseFieldWords(const std::vector<std::string> &words, std::vector<FieldSpec> *fields,
                     Reporter &report) {
    // Old content is dropped at once. After a failure the vector holds the fields before the bad
    // word, so callers use it only on true.
    fields->clear();
    for (const std::string &word : words) {
        FieldWord field = splitFieldWord(word);
        int code = qelParseTypeString(field.type.c_str());
        // The type is checked before the name, so a word with both wrong reports only its type.
        if (code < 0) {
            std::vector<std::string> types = fieldTypeNames();
            report.error("Unknown type '%s' for field '%s'%s\nField types: %s", shownText(field.type).c_str(),
                         shownText(field.name).c_str(), didYouMean(field.type, types).c_str(),
                         sjoinList(types, ", ").c_str());
            return false;
        }
        if (const char *problem = nameProblem(field.name)) {
            report.error(problem, shownText(field.name).c_str());
            return false;
        }
        // Only accepted fields are compared, so the second of two equal names is the one refused.
        // qelSameName decides what counts as equal, not ==.
        for (const FieldSpec &earlier : *fields) {
            if (qelSameName(earlier.name, field.name)) {
                report.error("Field \"%s\" is given twice", shownText(field.name).c_str());
                return false;
            }
        }
        fields->push_back({field.name, code});
    }
    return true;
}
