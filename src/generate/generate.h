// The generate command: application files from package templates
// (controllers, scaffolds, migrations, the application module and front-end
// settings) and direct changes of the database schema.
//
// The command builds a GenerateRequest from the tool's state and runs one
// step with it; a step prints its lines and errors through the Reporter it
// is given, and the command line turns the reporter's outcome into the exit
// status.
#pragma once

#include <string>
#include <vector>

#include "generate/generate_request.h"
#include "state/command_result.h"

/// The generate command with the words after "generate", reporting through
/// `report`. An unknown kind is reported and gives UnknownWord.
CommandResult generateCommand(const std::vector<std::string> &words, Reporter &report);

/// The request the command line and settings make.
GenerateRequest generateRequestFromAppState();

/// A kind named on the command line ("tarnix", "module"); reports when no
/// package provides it.
void generateKind(const GenerateRequest &request, const std::string &kind, Reporter &report);

/// The login and logout pages, the 403 page and the login controller.
void generateAuth(const GenerateRequest &request, Reporter &report);

/// The kind words of the generate command.
std::vector<std::string> generationKinds();

/// A C controller: the controller name, then action names.
CommandResult generateController(const GenerateRequest &request,
                                 const std::vector<std::string> &words, Reporter &report);

/// Controller, client files and migration of one resource: the controller
/// name, then "field:type" words. Done with no failure in `report` means
/// the migration is written and waits to be applied.
CommandResult generateScaffold(const GenerateRequest &request,
                               const std::vector<std::string> &words, Reporter &report);

/// A migration: description, model, then "field:type" words.
void generateMigration(const GenerateRequest &request, const std::vector<std::string> &words,
                       Reporter &report);

/// Writes the migration file that creates `table` with an identifier column
/// and the fields, and removes it when reversed.
void writeMigration(const GenerateRequest &request, const std::string &name,
                    const std::string &table, const std::string &comment,
                    const std::vector<std::string> &fieldWords, Reporter &report);

/// Changes the route database's schema at once: table name, then
/// "field:type" words.
void generateTable(const GenerateRequest &request, const std::vector<std::string> &words,
                   Reporter &report);
