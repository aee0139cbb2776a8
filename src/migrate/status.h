// The migration status listing: which migration files the route database has
// applied and which are still pending, without changing anything.
#pragma once

#include <string>

/// True for the word that asks for the status listing instead of a run. It
/// is reserved: it means the listing even when a file of that name exists.
bool isStatusWord(const std::string &word);

/// Prints one line per migration file, in the order a forward run applies
/// them: "applied" or "pending", the version stamp and the file name; then
/// one line per recorded version whose file is gone. Reads the database and
/// writes nothing to it.
void migrationStatus();
