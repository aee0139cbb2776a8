// Formatting of request log lines.
#include "http/access_log.h"

#include <cstdio>

namespace {

// Indexed by tm_mon, which counts from 0. The fixed English names keep the log date independent of
// the process locale, which strftime's %b would follow.
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Client text inside a quoted field: nothing in it may end the field or the line.
void appendQuoted(std::string &out, std::string_view text) {
    out += '"';
    if (text.empty()) out += '-';
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters; as unsigned values they pass through, so UTF-8 text stays as sent.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') {
            // Room for four characters and the ending null: a line feed becomes \x0A.
            char escape[5];
            snprintf(escape, sizeof(escape), "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

std::string httpFormatLogEntry(const HttpLogEntry &entry) {
    std::string out;
    out.reserve(160 + entry.target.size());
    out += entry.peer.empty() ? std::string_view("-") : entry.peer;
    struct tm parts {};
    // UTC, to agree with the literal +0000 below; gmtime_r fills the local struct, so concurrent
    // calls share no buffer.
    gmtime_r(&entry.started, &parts);
    char date[40];
    snprintf(date, sizeof(date), " - - [%02d/%s/%04d:%02d:%02d:%02d +0000] ", parts.tm_mday,
             kMonths[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
             parts.tm_sec);
    out += date;
    // Joined first so that the request line is escaped as one field inside one pair of quotes.
    std::string line;
    line.reserve(entry.method.size() + entry.target.size() + entry.version.size() + 2);
    line.append(entry.method).append(" ").append(entry.target);
    if (!entry.version.empty()) line.append(" ").append(entry.version);
    appendQuoted(out, line);
    char numbers[48];
    if (entry.status > 0) {
        snprintf(numbers, sizeof(numbers), " %d %llu ", entry.status,
                 static_cast<unsigned long long>(entry.bytes));
    } else {
        snprintf(numbers, sizeof(numbers), " - - ");
    }
    out += numbers;
    appendQuoted(out, entry.referer);
    out += ' ';
    appendQuoted(out, entry.userAgent);
    snprintf(numbers, sizeof(numbers), " %lld", static_cast<long long>(entry.micros));
    out += numbers;
    return out;
}
