// The application-name rule.
#include "setup/identifier.h"

// Rejects an unset or empty name first, because the first character is read afterwards; "app2"
// passes, "2app" and "my-app" fail.
bool isValidIdentifier(const Text &name) {
    if (!name || name->empty()) return false;
    for (char c : *name) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9')) return false;
    }
    char first = (*name)[0];
    return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
}
