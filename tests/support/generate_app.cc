// Support for the generate and migrate end-to-end tests.
#include "support/generate_app.h"

#include <algorithm>
#include <filesystem>

#include "qel/database.h"

namespace fs = std::filesystem;

// Sets up an application tree, runs the tool in it, and reads back the files and database tables
// it wrote. The file helpers put "blog/" before a relative path, so the application sits one level
// below the temporary root; writing quor.json here creates it before the first run. For tables,
// openDatabase returns an owning handle, and readTable borrows the raw pointer and copies the
// contents into plain strings.
GenerateApp::GenerateApp() {
    write("quor.json", kMdbConfig);
}

QuorResult GenerateApp::quor(const std::vector<std::string> &args) const {
    return runQuor(path(), args, home.path);
}

std::string GenerateApp::path(const std::string &relative) const {
    return relative.empty() ? root.join("blog") : root.join("blog/" + relative);
}

void GenerateApp::write(const std::string &relative, const std::string &text) const {
    root.write("blog/" + relative, text);
}

std::string GenerateApp::read(const std::string &relative) const {
    return root.read("blog/" + relative);
}

bool GenerateApp::exists(const std::string &relative) const {
    return root.exists("blog/" + relative);
}

std::vector<std::string> GenerateApp::files(const std::string &relative) const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing directory gives an empty walk instead of an exception.
    for (const auto &entry : fs::directory_iterator(path(relative), ec)) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so tests can compare lists only after sorting.
    std::sort(names.begin(), names.end());
    return names;
}

bool isStampedMigration(const std::string &file, const std::string &rest) {
    // The length is checked first, which makes the accesses to the first 15 characters below
    // valid. With rest "_a.c", "201501010000000_a.c" passes: 15 + 4 = 19 characters.
    if (file.size() != 15 + rest.size() || !file.starts_with("20") || !file.ends_with(rest)) {
        return false;
    }
    return std::all_of(file.begin(), file.begin() + 15,
                       [](char c) { return c >= '0' && c <= '9'; }) &&
           file[14] == '0';
}

void DatabaseCloser::operator()(QelDatabase *db) const {
    qelClose(db);
}

OpenDatabase openDatabase(const std::string &path, const std::string &provider) {
    // A null handle is fine here, since unique_ptr does not call its closer for null.
    return OpenDatabase(qelOpen(path, provider, 0));
}

TableView readTable(QelDatabase *db, const std::string &table) {
    TableView view;
    std::shared_ptr<QelGrid> grid = qelReadTable(db, table);
    // No grid means the view keeps exists false, which differs from an existing table without
    // rows.
    if (!grid) return view;
    view.exists = true;
    view.columns = grid->columns;
    for (const QelRow &row : grid->rows) {
        std::vector<std::string> texts;
        for (const std::string &column : grid->columns) {
            Text value = qelGetFieldValue(row, column);
            texts.push_back(value ? *value : "<null>");
        }
        view.rows.push_back(texts);
    }
    return view;
}
