// The database providers that need client libraries (SQLite, PostgreSQL)
// live in a part of their own, quor-db.so, which the tool loads only when a
// command opens such a database: commands that never do (compile, clean,
// edit, ...) start without loading those libraries.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct QelStore;

/// The part's entry points, handed over by its one exported function.
struct QelDbPart {
    std::unique_ptr<QelStore> (*openSdb)(const std::string &path, bool create, std::string *error);
    std::unique_ptr<QelStore> (*openPdb)(const std::string &path, bool create, std::string *error);
    std::string (*shownPdbUrl)(std::string_view path);
};

/// The exported function's name.
#define QEL_DB_PART_ENTRY "qel_db_part"
