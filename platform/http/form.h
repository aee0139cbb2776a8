// Decoding of url-encoded text: the query and form syntax
// "name=value&name=value" with "+" for a space and %XX escapes.
#pragma once

#include <string>
#include <string_view>

#include "http/fields.h"

/// `text` with "+" as a space and every %XX escape decoded. A "%" that does
/// not start a valid escape stays as it is.
std::string httpDecodeFormText(std::string_view text);

/// Adds the fields of an url-encoded body to `fields`. Only the first "="
/// of a field separates its name from its value; a field without "=" has an
/// empty value; empty fields are skipped; the first of repeated names wins.
void httpParseUrlEncoded(std::string_view body, HttpFields *fields);
