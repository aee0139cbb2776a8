// Form fields typed by a table's columns: what the scaffold's pages (and any
// page that edits a record of a table it learns at run time) write for each
// column, and read back from the submitted form.
#include <string>
#include <string_view>

#include "quor/request.h"

namespace {

bool holdsTime(std::string_view value) {
    return value.size() > 10;
}

// The value as a date and time input wants it: "YYYY-MM-DDTHH:MM[:SS]".
std::string localDateTime(std::string value) {
    if (value.size() > 10 && value[10] == ' ') value[10] = 'T';
    return value;
}

// The input element's type and extra attributes for a column and its value.
std::string inputAttributes(int type, const std::string &value, bool refused) {
    switch (type) {
        case QEL_TYPE_INT:
            return refused ? "type=\"text\" inputmode=\"numeric\"" : "type=\"number\" step=\"1\"";
        case QEL_TYPE_FLOAT:
            return refused ? "type=\"text\" inputmode=\"decimal\"" : "type=\"number\" step=\"any\"";
        case QEL_TYPE_DATE:
            if (refused) return "type=\"text\"";
            return holdsTime(value) ? "type=\"datetime-local\" step=\"1\"" : "type=\"date\"";
        case QEL_TYPE_DATETIME:
            return refused ? "type=\"text\"" : "type=\"datetime-local\" step=\"1\"";
        default:
            return "type=\"text\"";
    }
}

}  // namespace

extern "C" {

void quorWriteInput(QuorRequest *rq, const QelColumnInfo *column, const char *value,
                    const char *error) {
    if (!rq || !column || !column->name) return;
    std::string name = quorEscapeHtml(column->name);
    const char *typeName = qelGetTypeString(column->type);
    std::string id = "field-" + name;
    std::string text = value ? value : "";
    std::string common = "id=\"" + id + "\" name=\"" + name + "\" data-type=\"" +
                         (typeName ? typeName : "string") + "\"";
    if (error) common += " aria-invalid=\"true\" aria-describedby=\"" + id + "-error\"";

    std::string &out = rq->body;
    out += "<p class=\"field\"><label for=\"" + id + "\">" + name + "</label> ";
    if (column->type == QEL_TYPE_BOOL) {
        bool ticked = text == "1" || text == "true";
        out += "<input type=\"checkbox\" " + common + " value=\"1\"" + (ticked ? " checked" : "") +
               ">";
    } else if (column->type == QEL_TYPE_TEXT) {
        // The parser drops one line break right after the opening tag, so one
        // is always written: a value that starts with a line break keeps it.
        out += "<textarea " + common + " rows=\"8\">\n" + quorEscapeHtml(text) + "</textarea>";
    } else {
        if ((column->type == QEL_TYPE_DATE || column->type == QEL_TYPE_DATETIME) && !error) {
            text = localDateTime(text);
        }
        out += "<input " + inputAttributes(column->type, text, error != nullptr) + " " + common +
               " value=\"" + quorEscapeHtml(text) + "\">";
    }
    out += " <span class=\"error\" id=\"" + id + "-error\">";
    if (error) out += quorEscapeHtml(error);
    out += "</span></p>\n";
}

const char *quorGetFormValue(QuorRequest *rq, const QelColumnInfo *column) {
    if (!rq || !column || !column->name) return nullptr;
    const std::string *given = quorFindParam(*rq, column->name);
    std::string value;
    if (column->type == QEL_TYPE_BOOL) {
        value = given && !given->empty() && *given != "0" && *given != "false" ? "1" : "0";
    } else if (!given) {
        return nullptr;
    } else {
        value = sreplace(*given, "\r\n", "\n");
    }
    std::string &kept = rq->formValues[column->name];
    kept = std::move(value);
    return kept.c_str();
}

}  // extern "C"
