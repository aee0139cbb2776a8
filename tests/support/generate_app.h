// An application directory named "blog" for the generate and migrate
// end-to-end tests, with its own HOME, and helpers to look at what the tool
// wrote: files, directory listings and the database.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/quor_run.h"

struct QelDatabase;

/// quor.json of an application on the mdb database db/app.mdb.
inline constexpr const char *kMdbConfig = "{ quor: { database: 'mdb://db/app.mdb' } }";

/// The application "blog" in a temporary directory, with kMdbConfig.
struct GenerateApp {
    GenerateApp();

    QuorResult quor(const std::vector<std::string> &args) const;

    std::string path(const std::string &relative = "") const;
    void write(const std::string &relative, const std::string &text) const;
    std::string read(const std::string &relative) const;
    bool exists(const std::string &relative) const;
    /// Names of the files directly in a directory, sorted; empty when it is missing.
    std::vector<std::string> files(const std::string &relative) const;

    TempDir root;
    TempDir home;
};

/// True for a migration file name made now: a 15-digit stamp (this
/// century's date and time, then "0") followed by `rest`.
bool isStampedMigration(const std::string &file, const std::string &rest);

/// Closes the database when the test is done with it.
struct DatabaseCloser {
    void operator()(QelDatabase *db) const;
};
using OpenDatabase = std::unique_ptr<QelDatabase, DatabaseCloser>;

/// Opens an existing database file of a provider ("mdb", "sdb"); null when it
/// cannot be opened.
OpenDatabase openDatabase(const std::string &path, const std::string &provider);

/// A table as a test looks at it: whether it exists, its columns, its rows.
struct TableView {
    bool exists = false;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;  // field texts in column order ("<null>" for null)
};
TableView readTable(QelDatabase *db, const std::string &table);
