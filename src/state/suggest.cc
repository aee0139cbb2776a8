// The nearest accepted word to a mistyped one.
#include "state/suggest.h"

#include <algorithm>

#include "rux/strings.h"

namespace {

// Edits (insert, delete, replace, swap of neighbours) from a to b, each
// already lower-cased, so that letters compare without case.
size_t distance(const std::string &a, const std::string &b) {
    // d[i][j] holds the edits between the first i bytes of a and the first j of b; row and column
    // 0 stand for the empty prefix.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Swapped neighbours count as one edit instead of two replacements: "biuld" is 1 away
            // from "build".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string didYouMean(const std::string &typed, const std::vector<std::string> &candidates) {
    // This comparison keeps case, so "Build" typed for "build" goes on, gets distance 0 and is
    // suggested.
    if (typed.empty() || std::find(candidates.begin(), candidates.end(), typed) != candidates.end()) {
        return "";
    }
    const std::string *best = nullptr;
    size_t bestDistance = 0;
    bool tie = false;
    const std::string lowerTyped = slower(typed);
    for (const std::string &candidate : candidates) {
        size_t d = distance(lowerTyped, slower(candidate));
        if (!best || d < bestDistance) {
            best = &candidate;
            bestDistance = d;
            tie = false;
        } else if (d == bestDistance && candidate != *best) {
            // Two different words equally near give no suggestion; a duplicate of the best one is
            // no tie.
            tie = true;
        }
    }
    // Measured against the longer word: one edit needs at least three letters, two edits at least
    // five (2 * 2 < 5).
    if (!best || tie || bestDistance > 2 || bestDistance * 2 >= std::max(typed.size(), best->size())) {
        return "";
    }
    return "\nDid you mean " + *best + "?";
}
