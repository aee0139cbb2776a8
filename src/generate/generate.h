// The generate command: application files from package templates
// (controllers, scaffolds, migrations, the application module and front-end
// settings) and direct changes of the database schema.
#pragma once

#include <string>
#include <vector>

#include "state/command_result.h"

/// The generate command with the words after "generate". An unknown kind
/// ends the process with status 2.
CommandResult generateCommand(const std::vector<std::string> &words);

/// A kind named on the command line ("tarnix", "module"); reports when no
/// package provides it.
void generateKind(const std::string &kind);

/// A C controller: the controller name, then action names.
CommandResult generateController(const std::vector<std::string> &words);

/// Controller, client files and migration of one resource, then the
/// migration is applied: the controller name, then "field:type" words.
CommandResult generateScaffold(const std::vector<std::string> &words);

/// The scaffold's list and edit views.
void generateClientViews();

/// The scaffold's migration, creating the resource's table.
void generateScaffoldMigration(const std::vector<std::string> &words);

/// A migration: description, model, then "field:type" words.
void generateMigration(const std::vector<std::string> &words);

/// Writes the migration file that creates `table` with an identifier column
/// and the fields, and removes it when reversed.
void writeMigration(const std::string &name, const std::string &table, const std::string &comment,
                    const std::vector<std::string> &fieldWords);

/// Changes the route database's schema at once: table name, then
/// "field:type" words.
void generateTable(const std::vector<std::string> &words);
