// The entry of a static build's executable: its main (in the C file the
// build writes) hands over the table of linked modules and the sources to
// load at start, and the tool's entry runs the serve command on its words.
#include <string>
#include <vector>

#include "cli/entry.h"
#include "rux/module.h"
#include "serve/linked_modules.h"

extern "C" int quorLinkedMain(int argc, char **argv, const RuxLinkedModule *modules,
                              const ServeLinkedSource *sources) {
    ruxLinkModules(modules);
    serveLinkSources(sources);
    std::vector<std::string> words =
        linkedServeWords(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    words.insert(words.begin(), argc > 0 ? argv[0] : "quor");
    std::vector<char *> pointers;
    for (std::string &word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return quorMain(static_cast<int>(words.size()), pointers.data());
}
