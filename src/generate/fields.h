// The "field:type" words of scaffolds, migrations and table changes, checked
// as a whole before anything is written or changed.
#pragma once

#include <string>
#include <vector>

class Reporter;

/// One field of a command line with its type code.
struct FieldSpec {
    std::string name;
    int type = 0;  // QEL_TYPE_*
};

/// Parses the field words in order. False after reporting the first bad
/// word: an unknown type, a name that is not a C identifier, an SQL keyword,
/// a name that begins with "_" (the scaffold's forms use such names for
/// their own fields) or a name given twice. A field named "id" is accepted:
/// it is the table's key, which every generated table has already.
bool parseFieldWords(const std::vector<std::string> &words, std::vector<FieldSpec> *fields,
                     Reporter &report);

/// The field types a "field:type" word may name, in type-code order.
std::vector<std::string> fieldTypeNames();
