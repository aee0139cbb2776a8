// Reporting a set-up that stopped.
#include "cli/setup_report.h"

#include "rux/log.h"
#include "state/app_state.h"
#include "state/output.h"

// Passes on the log line and the error line when they hold text, and keeps an exit status set
// earlier.
void reportSetupFailure(const SetupFailure &failure) {
    if (!failure.logged.empty()) ruxLogProc("", 0, "%s", failure.logged.c_str());
    if (!failure.message.empty()) raiseError("%s", failure.message.c_str());
    if (!app->error) app->error = 1;
}
