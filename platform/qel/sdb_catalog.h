// The catalogue layer of the "sdb" provider: what a table is to the
// provider (its columns with types and flags, read from the provider's own
// tables "_QelTables" and "_QelColumns", or from SQLite's description of a
// table made elsewhere), how names become SQL identifiers and how types
// become declared SQL types. It reads through the statement layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/database.h"
#include "qel/sdb_statement.h"

/// A name as an SQL identifier: in double quotes, inner quotes doubled.
std::string sdbQuote(std::string_view name);
/// The quoted names of the columns, separated by ", ".
std::string sdbColumnList(const std::vector<QelColumn> &columns);

/// What the provider knows of a table: its columns and whether its SQL table
/// exists. A table made outside the provider is "foreign" until a schema
/// change adopts it into the provider's own tables.
struct SdbTable {
    std::string name;  // as first spelled
    bool managed = false;
    bool physical = false;
    std::vector<QelColumn> columns;
};

/// The SQL type a column is declared with, and the type code of a declared
/// SQL type (for tables made outside the provider).
const char *sdbDeclaredType(int type);
int sdbTypeOfDeclared(std::string_view declared);

/// The name of a table's row identifier ("rowid", or an alias of it that no
/// column hides); null when the columns hide every alias.
Text sdbRowidName(const std::vector<QelColumn> &columns);
/// The column that SQLite numbers itself (the one INTEGER PRIMARY KEY), or -1.
int sdbRowidColumn(const std::vector<QelColumn> &columns);
/// Index of a named column (ASCII case ignored), or -1.
int sdbColumnIndex(const std::vector<QelColumn> &columns, std::string_view name);

/// True when the database holds an SQL table of exactly that name.
bool sdbHasTable(SdbStatementCache &statements, const char *name);
/// The table as the catalogue describes it now; nullopt when it is absent.
std::optional<SdbTable> sdbReadCatalogue(SdbStatementCache &statements, const std::string &name);
/// The schema's version: SQLite moves it on with every change of any
/// table's SQL, in any process; negative when it cannot be read.
int64_t sdbSchemaVersion(SdbStatementCache &statements);
