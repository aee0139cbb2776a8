// Serving from an executable that links the application's modules (a static
// build): the module provider names the linked entry function of each source
// instead of building it, and the controllers and the application source
// loaded at start come from the executable's table, not from the disk, which
// holds only the documents and the configuration.
#pragma once

#include <string>
#include <vector>

struct QuorServeSettings;

/// A source whose module is loaded at start, as a static build lists it:
/// its path relative to the application's home and its kind (a
/// QuorSourceKind: a controller or the application source). A table of them
/// ends with a null path.
extern "C" {
struct ServeLinkedSource {
    const char *path;
    int kind;
};
}

/// Makes `table` the sources linked into this executable (it must outlive
/// the run).
void serveLinkSources(const ServeLinkedSource *table);

/// When this executable links the application's modules, has the handler
/// take them from it: sets the provider and the sources loaded at start.
/// False (settings unchanged) in the tool, which builds them.
bool serveUseLinkedModules(QuorServeSettings &settings);

/// The words of the tool's command line that serve as a static build's
/// executable does for its own words (`blog 127.0.0.1:8080`): optimized,
/// its leading options kept, then the serve command with the other words.
std::vector<std::string> linkedServeWords(const std::vector<std::string> &args);
