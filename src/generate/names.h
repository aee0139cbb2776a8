// Names that generated C code is made from: controller, action, table and
// field names, and field words ("title:string"). A name that is not a C
// identifier is refused before anything is written, so it can never change
// what the generated code does or where a file goes.
#pragma once

#include <string>
#include <string_view>

/// True for a C identifier: a letter or "_" first, then letters, digits and "_".
bool isCIdentifier(std::string_view name);

/// True for a word that SQL reserves ("order", "select"; ASCII case ignored):
/// such a name would need quoting in every hand-written query.
bool isSqlKeyword(std::string_view name);

/// One "field:type" command word split at its first colon.
struct FieldWord {
    std::string name;
    std::string type;  // the type text; empty when the word has no colon
};

FieldWord splitFieldWord(std::string_view word);
