// Fuzz target for command-line splitting: every argument list that splitting
// gives must survive quoting each argument and splitting the joined line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rux/process.h"

static void check(const std::vector<std::string> &args) {
    std::string line;
    for (const auto &arg : args) {
        if (!line.empty()) line += ' ';
        line += ruxQuoteArg(arg);
    }
    std::vector<std::string> again = ruxParseArgs(line);
    if (again != args) {
        fprintf(stderr, "quoted line \"%s\" splits into %zu arguments, not %zu\n", line.c_str(),
                again.size(), args.size());
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    check(ruxParseArgs(text));
    // The raw input as one argument must also come back whole.
    check({std::string(text)});
    return 0;
}
