// The application-name rule: ASCII letters and digits, starting with a letter.
#pragma once

#include "rux/strings.h"

bool isValidIdentifier(const Text &name);
