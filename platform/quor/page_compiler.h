// Conversion of page templates (".quor" files: HTML with embedded C) into the
// C source of a loadable module. The module's initialization function
// registers the page as an action of its route; the action writes the page,
// inside its layout when it has one, through the request API of quor.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rux/strings.h"

struct HttpRoute;

/// The C source for the template `text` read from `path`. `cacheName` names
/// the static render function "<cacheName>_render" and the exported
/// initialization function "quor_<cacheName>"; it must be a C identifier.
/// `layoutPath` is the route's default layout, used when the page names no
/// layout of its own and the file exists. On failure: null, and `error` gets
/// one line "file:line: what is wrong".
Text quorBuildScript(const HttpRoute *route, std::string_view text, std::string_view path,
                     std::string_view cacheName, const Text &layoutPath, std::string *error);

/// The URL paths (before the route's prefix) that a template registers. A
/// page of the documents directory answers at its relative path with and
/// without extension ("/blog/index.quor", "/blog/index"), an index page also
/// at its directory ("/blog/"); a view at its path below the views directory
/// ("/post/list.quor"); any other template at its path below the route's home.
std::vector<std::string> quorGetPageUrls(const HttpRoute *route, std::string_view path);
