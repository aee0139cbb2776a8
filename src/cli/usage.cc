// The usage text and the local package list under it.
#include "cli/usage.h"

#include "state/app_state.h"
#include "cli/usage_text.h"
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
    startRuntime();
    if (Text packages = listLocalDorvs()) {
        ruxEprintf("  Local Dorvs: (See also %s)\n%s\n", kCatalogLink, packages->c_str());
    }
    app->error = 1;
}
