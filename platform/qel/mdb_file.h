// The "mdb" store's file: the whole database as one JSON document, read at
// open and written whole on every save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/database.h"

/// One table of an mdb database; each row holds one value per column.
struct MdbTable {
    std::string name;
    std::vector<QelColumn> columns;
    std::vector<std::vector<Text>> rows;
    int64_t nextId = 1;  // the next number for a QEL_AUTO_INC column
};

/// An mdb database in memory: its tables in the order they were added.
struct MdbData {
    std::vector<MdbTable> tables;
};

/// The database of a file's text; nullopt (with the reason in `error`) when
/// the text is not JSON or not shaped as an mdb database.
std::optional<MdbData> mdbParse(std::string_view text, std::string *error);

/// The file text of a database: strict, indented JSON ending in a newline.
std::string mdbFormat(const MdbData &data);

/// True for text that is a JSON number (written unquoted in numeric columns).
bool mdbIsNumber(std::string_view text);
