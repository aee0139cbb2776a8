// The usage text and the local package list under it.
#include "cli/usage.h"

#include "state/app_state.h"
#include "cli/setup_report.h"
#include "cli/usage_text.h"
#include "state/output.h"
#include "rux/log.h"
#include "rux/runtime.h"
#include "catalog/local_dorvs.h"
#include "setup/setup.h"

// The project site's copy of docs/dorvs.md: what packages are and where
// they go.
static const char *const kCatalogLink = "https://quor.dev/docs/dorvs.md";

void showUsage() {
    std::string name = ruxGetAppName();
    ruxEprintf(kUsageText, name.c_str());
    // The package list reads the cache directory that starting the runtime
    // settles; after an earlier error nothing more is started.
    if (!app->error) {
        SetupFailure failure;
        if (!startRuntime(&failure)) reportSetupFailure(failure);
    }
    std::vector<std::string> problems;
    Text packages = listLocalDorvs(&problems);
    for (const std::string &problem : problems) raiseError("%s", problem.c_str());
    if (packages) {
        ruxEprintf("  Local Dorvs: (See also %s)\n%s\n", kCatalogLink, packages->c_str());
    }
    app->error = 1;
}
