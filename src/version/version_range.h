// Version ranges: whether a parsed version satisfies an expression such as
// "^6.2.0", "~1.2", "1.x", ">=1.0.0 && <2.0.0", "1.0.0 - 2.0.0" or
// "1.2.3 || 2.x".
#pragma once

#include <string_view>

#include "version/version_record.h"

namespace version {

/// True when the record is valid and satisfies the expression; a null or
/// empty expression accepts every valid version. Alternatives are separated
/// by "||", conjuncts by "&&"; a conjunct holding " - " is a hyphen range,
/// which settles the whole expression on its own.
bool isVersionObjAcceptable(const VersionRecord &record, const char *expression);

/// Parses `versionText` and tests it against the expression.
bool isVersionAcceptable(const char *versionText, const char *expression);

/// Tests the record against one comparator: optional blanks, an optional
/// operator ("~", "^", "<=", "<", ">=", ">", "==") and a version of one to
/// three components, each a number or "x", with an optional "-" suffix.
bool matchVersionComparator(const VersionRecord &record, std::string_view comparator);

}  // namespace version
