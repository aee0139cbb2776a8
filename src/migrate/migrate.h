// The migration runner: brings the route database to a chosen state by
// compiling, loading and running migrations, and records the applied
// versions in the database's own table "_QuorMigrations".
#pragma once

#include <string>
#include <vector>

/// The migrate command. No word (or an empty one) applies every migration
/// not yet applied; "forw..." applies the next one, "back..." reverses the
/// latest applied one; any other word is a target: the migration of that file
/// name or version, to which the database is moved forward or backward.
/// With --rebuild the database file is deleted and made afresh first.
/// "status" lists the migrations instead (migrate/status.h).
void migrateCommand(const std::vector<std::string> &words);

/// Applies every migration not yet applied, as a bare "migrate" does, but
/// never recreates the database (scaffold generation runs this). False with
/// the line that says why it stopped.
bool applyPendingMigrations(std::string *error);

/// Sort order of migration files: byte-wise by name, which for names that
/// start with a version stamp is ascending by version.
int compareEntryNames(const std::string &a, const std::string &b);

/// True for the base name of a migration file: extension "c", a digit first
/// and a leading number that is not 0.
bool isMigrationFile(const std::string &base);

/// The entry point of a migration's module: "quor_migration_" and the part of
/// the base name after its first "_", less the extension.
std::string migrationEntryName(const std::string &base);
