// The route database of a generate step: the one the route configures,
// opened on first use and kept for the rest of the run.
#include "generate/generate.h"
#include "quor/database.h"

QelDatabase *generateDatabase(const GenerateRequest &request, Reporter &report) {
    std::string error;
    QelDatabase *db = quorOpenRouteDatabase(request.route, &error);
    if (!db) report.error("%s", error.c_str());
    return db;
}
