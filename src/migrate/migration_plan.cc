// Planning a migration run.
#include "migrate/migration_plan.h"

#include <algorithm>

#include "migrate/migrate.h"
#include "rux/paths.h"
#include "rux/strings.h"
#include "state/shown_text.h"

namespace {

// Turns the command's word, the listed files and the applied versions into the ordered steps of a
// run, without executing any of them. The word settles a mode and a direction; one walk over the
// files, reversed when going backward, then collects those whose applied state has to change, and
// ends early after a single step or at the target.
enum class Mode { All, StepForward, StepBackward, Target };

}  // namespace

bool planMigrations(const std::string &word, const std::vector<std::string> &entries,
                    const std::set<int64_t> &applied, MigrationPlan *plan, std::string *error) {
    *plan = MigrationPlan();
    Mode mode = Mode::All;
    int64_t target = 0;
    if (word.empty()) {
    } else if (sstarts(word, "forw")) {
        mode = Mode::StepForward;
    } else if (sstarts(word, "back")) {
        mode = Mode::StepBackward;
        plan->backward = true;
    } else {
        mode = Mode::Target;
        int64_t wanted = sinteger(word);
        auto match = std::find_if(entries.begin(), entries.end(), [&](const std::string &entry) {
            std::string base = ruxGetPathBase(entry);
            return base == word || sinteger(base) == wanted;
        });
        if (match == entries.end() || sinteger(ruxGetPathBase(*match)) == 0) {
            *error = sfmt("Cannot find target migration: %s", shownText(word).c_str());
            return false;
        }
        target = sinteger(ruxGetPathBase(*match));
        // The highest version applied: rows need not be in version order.
        int64_t current = applied.empty() ? 0 : *applied.rbegin();
        // With 1, 2 and 3 applied, target 1 is below current 3, so the run goes backward and
        // collects 3, then 2. A target equal to the highest applied version counts as forward,
        // which fills gaps below it.
        plan->backward = current != 0 && target < current;
    }
    const bool singleStep = mode == Mode::StepForward || mode == Mode::StepBackward;

    // A backward run reverses the latest migrations first.
    std::vector<std::string> order = entries;
    if (plan->backward) std::reverse(order.begin(), order.end());
    for (const std::string &entry : order) {
        std::string base = ruxGetPathBase(entry);
        if (!isMigrationFile(base)) continue;
        int64_t version = sinteger(base);
        // Moving back to a target leaves the target itself applied.
        if (plan->backward && mode == Mode::Target && version == target) return true;
        if ((applied.count(version) != 0) == plan->backward) {
            plan->steps.push_back({entry, version, plan->backward});
            if (singleStep) return true;
        }
        // Outside Target mode the target stays 0, which isMigrationFile rules out as a version, so
        // this ends targeted runs only.
        if (version == target) return true;
    }
    plan->reportsAll = !singleStep;
    return true;
}
