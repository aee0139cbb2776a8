// Generation templates: finding the template of a kind, the token set that
// templates and destination paths are expanded with, and the generation of
// one file from its kind's template.
//
// A kind's template is named by the key quor.generate.<kind> of the
// application's quor.json, as a path relative to the package directory
// (the request's dorvsDir). A kind the application does not name comes from the
// starter package installed with the tool; a key whose value is empty (or
// false or null) turns the kind off.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "generate/generate_request.h"
#include "rux/strings.h"

using Tokens = std::map<std::string, std::string>;

/// Where the template of one kind is.
struct TemplateRef {
    std::string path;  // as the key names it: package/folder/rest
    std::string root;  // the directory the path is taken from; must be readable
    std::string file;  // the template file itself
};

/// The template of a kind, or nullopt when neither the application nor the
/// starter package provides one. Does not look at the file.
std::optional<TemplateRef> findTemplate(const GenerateRequest &request, const std::string &kind);

/// The starter package's directory: share/quor/templates beside the tool's
/// directory, else the source tree's templates.
std::string starterPackageDir();

/// The standard tokens of the request for a template path (null when none),
/// with the extra tokens blended in: an extra token replaces a standard one
/// of its name.
Tokens makeTokens(const GenerateRequest &request, const Text &templatePath, const Tokens *extra);

/// The kind's template expanded with the tokens, or nullopt when there is no
/// template, its package directory is unreadable, or the file cannot be read
/// (the last with a message). A template that holds a zero byte is given as
/// it is, unexpanded.
std::optional<std::string> readTemplate(const GenerateRequest &request, const std::string &kind,
                                        const Tokens &tokens, Reporter &report);

/// Generates one file of the kind. With no destination the file goes to the
/// template path less its first two components; with no tokens the standard
/// set for the template path is used. A destination (after expansion) that
/// lies outside the application's home and its directories is refused.
/// Does nothing once the run has failed.
void generateFromTemplate(const GenerateRequest &request, const std::string &kind,
                          const Text &destination, const Tokens *tokens, Reporter &report);
