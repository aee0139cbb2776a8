// "Did you mean ...?" for a mistyped word: the nearest of the words a place
// accepts, when it is near enough to be what was meant.
#pragma once

#include <string>
#include <vector>

/// "\nDid you mean WORD?" for the one candidate nearest `typed` (within two
/// edits, and fewer than half its letters), to follow an error line; "" when
/// none is that near or `typed` is itself a candidate.
std::string didYouMean(const std::string &typed, const std::vector<std::string> &candidates);
