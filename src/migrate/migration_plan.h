// Which migrations a run applies or reverses, worked out from the migration
// files, the versions the database has applied and the command's word
// before anything runs, so that the choice is a value the runner carries
// out step by step and the tests compare.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

/// One migration a run applies, or reverses when `backward`.
struct MigrationStep {
    std::string entry;  // the file, as listed
    int64_t version = 0;
    bool backward = false;
};

/// What one run does, in order.
struct MigrationPlan {
    std::vector<MigrationStep> steps;
    bool backward = false;
    bool reportsAll = false;  // a run over every migration says so at its end
};

/// The plan for `word` ("" for every pending migration, "forw..." for the
/// next, "back..." to reverse the latest, else the file name or version of a
/// target to move to, forward or back; a target moved back to stays
/// applied). `entries` are the migrations directory's files in the order
/// compareEntryNames gives; files that are no migration are passed over.
/// False with the line that says so in `error` for a target no file has.
bool planMigrations(const std::string &word, const std::vector<std::string> &entries,
                    const std::set<int64_t> &applied, MigrationPlan *plan, std::string *error);
