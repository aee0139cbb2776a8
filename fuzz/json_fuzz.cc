// Fuzz target for the relaxed-JSON parser and the strict writer: whatever
// parses must serialize to text that parses again and serializes to the same
// text (the writer's output is a fixed point), in both layouts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rux/json.h"

static void checkFixedPoint(const Json &tree, int flags) {
    std::string first = ruxJsonToString(tree, flags);
    std::string error;
    std::optional<Json> again = ruxParseJsonEx(first, &error);
    if (!again) {
        fprintf(stderr, "written JSON does not parse (%s):\n%s\n", error.c_str(), first.c_str());
        abort();
    }
    std::string second = ruxJsonToString(*again, flags);
    if (second != first) {
        fprintf(stderr, "written JSON changes when parsed again:\n%s\n---\n%s\n", first.c_str(),
                second.c_str());
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string error;
    std::optional<Json> tree = ruxParseJsonEx(text, &error);
    if (!tree) {
        if (error.empty()) {
            fprintf(stderr, "JSON rejected without a reason\n");
            abort();
        }
        return 0;
    }
    checkFixedPoint(*tree, 0);
    checkFixedPoint(*tree, JSON_PRETTY);
    return 0;
}
