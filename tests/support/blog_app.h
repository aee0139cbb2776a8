// A small application on disk for the build's end-to-end tests: two
// controllers, a view and a layout, pages with and without a layout, and the
// application source, all in C that compiles without warnings.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/quor_run.h"

/// The application "blog" in a temporary directory, with its own HOME.
struct BlogApp {
    BlogApp();

    /// Runs quor in the application's directory.
    QuorResult quor(const std::vector<std::string> &args) const;

    /// The module of a source given relative to the application's home, as
    /// the build names it ("controller_" and the digest of "blog:<source>").
    std::string module(const std::string &source) const;
    /// The same, relative to the application's home ("cache/view_....so").
    std::string moduleRel(const std::string &source) const;

    /// Gives the file a modification time later than every module built so far.
    void touch(const std::string &relative) const;

    /// Names directly in the cache directory, sorted, less the build's own
    /// records (the page layouts in quor.deps, a combined module's
    /// <name>.sources list).
    std::vector<std::string> cacheEntries() const;

    TempDir dir;
    /// Environment of every run (QUOR_JOBS, for instance).
    std::map<std::string, std::string> env;
    TempDir home;
};

/// The sources of BlogApp relative to its home, in the order the discrete
/// build takes them: controllers, views, application source, pages.
extern const std::vector<std::string> kBlogSources;
