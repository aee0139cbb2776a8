// Range, If-None-Match and Accept-Encoding as a static file reads them.
#include "quor/static_request.h"

#include <strings.h>

#include <cstdlib>
#include <string>

#include "rux/strings.h"

namespace {

// Digits only, at most 18 of them (no overflow); false for anything else.
bool readNumber(std::string_view text, uint64_t *value) {
    // On failure the caller's value stays as it was. An empty text is refused too, so "bytes=-"
    // has no number on either side and reads as the whole file.
    if (text.empty() || text.size() > 18) return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = number;
    return true;
}

bool sameToken(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The quality of one Accept-Encoding member ("gzip;q=0.5"): 1 without q.
double quality(std::string_view parameters) {
    // Parameters are cut off one by one at each semicolon; those other than q are passed over and
    // the first q decides.
    while (!parameters.empty()) {
        size_t end = parameters.find(';');
        std::string_view parameter = strimBlanks(parameters.substr(0, end));
        parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
        if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
            parameter[1] == '=') {
            // Five characters hold the longest useful weight, such as "0.001". Anything cut off
            // behind them is lost, so "0.0001" becomes "0.000" and counts as a refusal.
            std::string value(strimBlanks(parameter.substr(2)).substr(0, 5));
            if (value.empty() || (value[0] != '0' && value[0] != '1')) return 0;
            return atof(value.c_str());
        }
    }
    return 1;
}

}  // namespace

// The outputs are written only when the answer is Part; for the other two answers the caller must
// not read them.
QuorRange quorParseRange(std::string_view header, uint64_t size, uint64_t *first, uint64_t *last) {
    header = strimBlanks(header);
    if (header.size() < 6 || strncasecmp(header.data(), "bytes=", 6) != 0) return QuorRange::Whole;
    std::string_view range = strimBlanks(header.substr(6));
    if (range.find(',') != std::string_view::npos) return QuorRange::Whole;
    size_t dash = range.find('-');
    if (dash == std::string_view::npos) return QuorRange::Whole;
    std::string_view from = strimBlanks(range.substr(0, dash)), to = strimBlanks(range.substr(dash + 1));
    uint64_t start = 0, end = 0;
    if (from.empty()) {
        // The last `to` bytes.
        if (!readNumber(to, &end)) return QuorRange::Whole;
        // "bytes=-500" of 2000 bytes gives 1500 to 1999, and a suffix longer than the file gives
        // all of it. Zero bytes, or an empty file, leaves no last byte to name, and size - 1 would
        // wrap around.
        if (end == 0 || size == 0) return QuorRange::Unsatisfiable;
        *first = end >= size ? 0 : size - end;
        *last = size - 1;
        return QuorRange::Part;
    }
    if (!readNumber(from, &start)) return QuorRange::Whole;
    // An open end becomes the largest number, which the clamp below brings down to the last byte:
    // "bytes=900-" of 1000 bytes gives 900 to 999.
    if (to.empty()) {
        end = UINT64_MAX;
    } else if (!readNumber(to, &end) || end < start) {
        return QuorRange::Whole;  // reversed: not a range at all
    }
    // This also catches an empty file, where even a start of 0 is past the end, so the size - 1
    // below cannot wrap.
    if (start >= size) return QuorRange::Unsatisfiable;
    *first = start;
    *last = end >= size ? size - 1 : end;
    return QuorRange::Part;
}

bool quorEtagListMatches(std::string_view list, std::string_view etag) {
    // The weak mark is taken off both sides, so W/"a" and "a" match.
    if (etag.size() > 2 && etag.substr(0, 2) == "W/") etag.remove_prefix(2);
    while (!list.empty()) {
        size_t end = list.find(',');
        std::string_view tag = strimBlanks(list.substr(0, end));
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        if (tag == "*") return true;
        if (tag.size() > 2 && tag.substr(0, 2) == "W/") tag.remove_prefix(2);
        if (tag == etag) return true;
    }
    return false;
}

bool quorAcceptsCoding(std::string_view acceptEncoding, std::string_view coding) {
    // -1 means not mentioned, which must stay distinct from a quality of 0, a plain refusal.
    double named = -1, any = -1;
    while (!acceptEncoding.empty()) {
        size_t end = acceptEncoding.find(',');
        std::string_view member = acceptEncoding.substr(0, end);
        acceptEncoding =
            end == std::string_view::npos ? std::string_view() : acceptEncoding.substr(end + 1);
        size_t semicolon = member.find(';');
        std::string_view name = strimBlanks(member.substr(0, semicolon));
        double q = semicolon == std::string_view::npos ? 1 : quality(member.substr(semicolon + 1));
        if (sameToken(name, coding) || (coding == "gzip" && sameToken(name, "x-gzip"))) {
            named = q;
        } else if (name == "*") {
            any = q;
        }
    }
    // The coding's own entry outranks the star wherever it stands: "gzip;q=0, *" refuses gzip but
    // takes br. With neither present, any is still -1 and the answer is no.
    return named >= 0 ? named > 0 : any > 0;
}
