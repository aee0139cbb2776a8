// Name rules of generated code.
#include "generate/names.h"

#include "rux/strings.h"

namespace {

// ASCII only, whatever the locale says.
bool isStartChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isNameChar(char c) {
    return isStartChar(c) || (c >= '0' && c <= '9');
}

}  // namespace

bool isCIdentifier(std::string_view name) {
    if (name.empty() || !isStartChar(name[0])) return false;
    for (char c : name) {
        if (!isNameChar(c)) return false;
    }
    return true;
}

FieldWord splitFieldWord(std::string_view word) {
    FieldWord field;
    field.name = ssplit(word, ":", &field.type);
    return field;
}
