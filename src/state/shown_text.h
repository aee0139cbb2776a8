// User input as messages repeat it: control characters written as escapes
// (\n, \t, \x1b), so a name holding a line break or a terminal sequence
// stays on the one line of its message and changes nothing on the screen.
#pragma once

#include <string>
#include <string_view>

/// `text` with every control character (below 0x20, and 0x7f) escaped, and
/// a backslash doubled when there is anything to escape.
std::string shownText(std::string_view text);
