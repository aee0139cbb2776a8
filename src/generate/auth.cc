// `generate auth`: the login and logout pages, the 403 page and the login
// controller, from the starter package, so that the application can edit
// them.
#include "generate/generate.h"
#include "generate/templates.h"
#include "http/route.h"

void generateAuth(const GenerateRequest &request, Reporter &report) {
    if (!findTemplate(request, "authLogin")) {
        report.error("No suitable package installed to generate auth");
        return;
    }
    Text documents = request.route ? Text(request.route->documents) : std::nullopt;
    Text controllers = httpGetDir(request.route, "CONTROLLERS");
    if (!documents || documents->empty() || !controllers) {
        report.error("Cannot generate auth: the route has no documents or controllers directory");
        return;
    }
    generateFromTemplate(request, "authController", *controllers + "/auth.c", nullptr, report);
    generateFromTemplate(request, "authLogin", *documents + "/login.quor", nullptr, report);
    generateFromTemplate(request, "authLogout", *documents + "/logout.quor", nullptr, report);
    generateFromTemplate(request, "authForbidden", *documents + "/403.quor", nullptr, report);
}
