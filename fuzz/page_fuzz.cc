// Fuzz target for the page-template converter: a page with no route and no
// layout must give either C text or an error, never both and never neither.
// An error is one line of message, then at most five numbered lines of the
// page around it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quor/page_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string error;
    Text code =
        quorBuildScript(nullptr, text, "/site/pages/fuzz.quor", "fuzz_page", std::nullopt, &error);
    bool hasCode = code && !code->empty();
    if (hasCode == !error.empty()) {
        fprintf(stderr, "page gave %s C text and error \"%s\"\n", hasCode ? "both" : "no",
                error.c_str());
        abort();
    }
    if (hasCode) return 0;
    size_t lineEnd = error.find('\n');
    if (lineEnd == 0) {
        fprintf(stderr, "page error has no message: \"%s\"\n", error.c_str());
        abort();
    }
    int context = 0;
    while (lineEnd != std::string::npos) {
        size_t start = lineEnd + 1;
        lineEnd = error.find('\n', start);
        std::string line = error.substr(start, lineEnd == std::string::npos ? std::string::npos
                                                                             : lineEnd - start);
        // ">    3 | text" for the line named, "     2 | text" for the others
        bool numbered = line.size() >= 9 && (line[0] == '>' || line[0] == ' ') &&
                        line.compare(6, 3, " | ") == 0 && line[5] >= '0' && line[5] <= '9';
        if (!numbered || ++context > 5) {
            fprintf(stderr, "page error has a stray line: \"%s\"\n", error.c_str());
            abort();
        }
    }
    return 0;
}
