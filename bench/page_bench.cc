// Conversion speed of page templates: a page of about 5 KB with literal
// HTML, expressions and statements, as `quor compile` and a serving process
// convert it.
#include <benchmark/benchmark.h>

#include "http/route.h"
#include "quor/page_compiler.h"

namespace {

// Each repeated block opens and closes its own loop brace, so the page stays valid C however many
// blocks it takes.
std::string samplePage() {
    std::string page =
        "<%! #include <string.h> %>\n<html>\n<head><title><%= quorGetParam(rq, \"title\", "
        "\"Blog\") %></title></head>\n<body>\n";
    // The size is tested before a whole block is appended, so the body passes 5000 bytes by less
    // than one block.
    while (page.size() < 5000) {
        page +=
            "<div class=\"post\" data-kind='entry'>\n"
            "  <h2><%= quorGetParam(rq, \"heading\", \"Untitled\") %></h2>\n"
            "  <p>Caf\xc3\xa9 & \"friends\" met at 10:30?? A \\ backslash.</p>\n"
            "  <% for (int i = 0; i < 3; i++) { %><span><% quorWriteFmt(rq, \"%d\", i); "
            "%></span><% } %>\n"
            "</div>\n";
    }
    return page + "</body>\n</html>\n";
}

// Route and page are built once, ahead of the timed loop, so that only conversion is measured.
void BM_BuildScript(benchmark::State &state) {
    HttpRoute route;
    route.home = "/srv/blog";
    route.documents = "/srv/blog/dist";
    route.dirs["CACHE"] = "/srv/blog/cache";
    std::string page = samplePage();
    std::string error;
    for (auto _ : state) {
        Text c = quorBuildScript(&route, page, "/srv/blog/dist/index.quor", "view_0123456789abcdef",
                                 std::nullopt, &error);
        // A failed conversion reports the converter's own message instead of a timing.
        if (!c) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(c);
    }
    // Counts template bytes read, not C text produced: 1000 iterations over 5200 bytes give
    // 5200000.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_BuildScript);

}  // namespace
