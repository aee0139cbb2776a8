// Reading and writing a typical application configuration: the relaxed text
// a person writes (about 2 KB), its strict compact and indented forms, and a
// dotted-key lookup as set-up does it for every key it reads.
#include <benchmark/benchmark.h>

#include "rux/json.h"

namespace {

const char *kConfig = R"(// quor.json - application configuration
{
    name: 'blog',
    title: 'Blog',
    description: 'Blog Application',
    version: '1.0.0',
    http: {
        auth: {
            realm: 'example.com',
            type: 'form',
            users: {
                alice: { password: 'BF1:00128:bWFraW5nIGEgc2FsdA:aGFzaGVkIHBhc3N3b3JkIHRleHQ', roles: [ admin, user ], },
                bob: { password: 'BF1:00128:b3RoZXIgc2FsdCB0ZXh0:YW5vdGhlciBoYXNoZWQgdGV4dA', roles: [ user ], },
            },
            roles: {
                admin: [ edit, view, delete, manage ],
                user: [ view ],
            },
        },
        listen: [ 'http://127.0.0.1:4100', 'https://127.0.0.1:4443' ],
        limits: {
            body: 100000,          // bytes
            connections: 200,
            requests: 1000,
            timeout: 60,
            upload: 10000000,
        },
        pipeline: {
            handlers: { quorHandler: [ quor ], fileHandler: [ html, css, js, png, jpg, svg ], },
            filters: { compress: [ html, css, js ], },
        },
        routes: [
            { pattern: '^/api/{controller}/{action}', source: 'app.c', handler: quorHandler },
            { pattern: '^/static/', documents: 'dist/static', handler: fileHandler },
            { pattern: '^/', documents: 'dist', handler: fileHandler, },
        ],
        headers: { 'X-Frame-Options': 'SAMEORIGIN', 'X-Content-Type-Options': nosniff },
        /* Served over TLS only in production. */
        ssl: { certificate: 'certs/server.crt', key: 'certs/server.key', ciphers: 'HIGH:!aNULL' },
    },
    quor: {
        generate: {
            controller: 'quor-mvc/templates/controller.c',
            scaffold: 'quor-mvc/templates/scaffold.c',
            migration: 'quor-mvc/templates/migration.c',
            clientList: 'quor-mvc/templates/list.quor',
            clientEdit: 'quor-mvc/templates/edit.quor',
        },
        compile: 'cc -shared -fPIC -O2 -I${INC} -o ${MOD} ${SRC}',
        combine: false,
        keepSource: true,
        database: 'sdb://db/blog.sdb',
        directories: { cache: 'cache', controllers: 'controllers', views: 'views', layouts: 'layouts' },
        escape: "tab\tnewline\nquote\" unicode \u00e9",
    },
}
)";

// The text's length is taken once, before the loop. Each pass builds a whole tree and destroys it
// at the end of the statement, so freeing the tree is part of the measured time.
void BM_ParseRelaxed(benchmark::State &state) {
    std::string_view text = kConfig;
    for (auto _ : state) benchmark::DoNotOptimize(ruxParseJson(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRelaxed);

void BM_ParseStrict(benchmark::State &state) {
    // The strict input is made from the same configuration by one parse and one indented write
    // outside the loop. It holds the same data as kConfig but has another length, so compare times
    // per pass as well as bytes per second.
    std::string text = ruxJsonToString(*ruxParseJson(kConfig), JSON_PRETTY);
    for (auto _ : state) benchmark::DoNotOptimize(ruxParseJson(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseStrict);

void BM_Write(benchmark::State &state) {
    Json tree = *ruxParseJson(kConfig);
    int flags = static_cast<int>(state.range(0));
    // One write before the loop finds the output length. Tree and flags do not change, so that
    // length holds for every pass and can stand for the bytes written.
    size_t bytes = ruxJsonToString(tree, flags).size();
    for (auto _ : state) benchmark::DoNotOptimize(ruxJsonToString(tree, flags));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// Registers two runs: 0 gives the compact layout and JSON_PRETTY the indented one. Each reports
// throughput against its own output size.
BENCHMARK(BM_Write)->Arg(0)->Arg(JSON_PRETTY);

void BM_GetDottedKey(benchmark::State &state) {
    Json tree = *ruxParseJson(kConfig);
    // The path has six parts: five object names, then 0 for the array roles, whose one entry is
    // user. The loop times whatever the lookup returns, found or not, so keep the path in step
    // with kConfig.
    for (auto _ : state) benchmark::DoNotOptimize(ruxGetJson(tree, "http.auth.users.bob.roles.0"));
}
BENCHMARK(BM_GetDottedKey);

}  // namespace
