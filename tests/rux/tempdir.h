// A fresh temporary directory per test, removed with everything in it at the
// end, for the runtime tests that touch the file system.
#pragma once

#include <stdlib.h>

#include <string>

#include "rux/paths.h"

/// Owns one directory under TMPDIR (or /tmp) for the life of a test.
struct TempDir {
    std::string path;
    TempDir() {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/rux-test-XXXXXX";
        if (mkdtemp(pattern.data())) path = pattern;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir() {
        if (!path.empty()) ruxRemovePath(path, true);
    }
    std::string operator/(std::string_view name) const { return ruxJoinPath(path, name); }
};
