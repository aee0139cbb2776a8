// The tool's entry: runtime, state, options, command, exit status.
#include "cli/entry.h"

#include "state/app_state.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "rux/runtime.h"

int quorMain(int argc, char **argv) {
    if (!ruxCreate(argc, argv, 0)) return 1;
    if (!createAppState()) return 2;
    int index = parseOptions(argc, argv);
    dispatchCommand(std::vector<std::string>(argv + index, argv + argc));
    int status = app->error;
    ruxDestroy();
    return status;
}
