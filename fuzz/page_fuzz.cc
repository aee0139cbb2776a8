// Fuzz target for the page-template converter: a page with no route and no
// layout must give either C text or one error line, never both and never
// neither.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quor/script.h"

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
    if (!hasCode && error.find('\n') != std::string::npos) {
        fprintf(stderr, "page error is more than one line: \"%s\"\n", error.c_str());
        abort();
    }
    return 0;
}
