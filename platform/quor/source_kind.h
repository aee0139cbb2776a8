// The kinds of application source, named once for the build, which makes a
// module of each, and for the handler, which asks the tool for the modules of
// controllers, pages and the application source.
#pragma once

enum class QuorSourceKind {
    Controller,
    View,  // a template of views/, rendered by name
    Page,  // a template of the documents folder, served at its path
    Migration,
    App,  // the application source, src/app.c
};

/// True for the kinds that are templates, converted to C before compiling.
constexpr bool quorIsTemplate(QuorSourceKind kind) {
    return kind == QuorSourceKind::View || kind == QuorSourceKind::Page;
}
