// Expansion of command templates. The template is first split into words by
// the rules of ruxParseArgs, which splits the line again when it runs; tokens
// are filled in word by word; each resulting word is quoted with ruxQuoteArg,
// so that split gives back exactly these words.
#include "quor/command.h"

#include <functional>
#include <map>
#include <vector>

#include "http/route.h"
#include "quor/route.h"
#include "rux/paths.h"
#include "rux/process.h"
#include "rux/runtime.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// One word of a template; `quoted` when any part of it was in quotes, which
/// keeps it one word whatever its tokens expand to.
struct Word {
    std::string text;
    bool quoted = false;
};

std::vector<Word> splitTemplate(std::string_view line) {
    std::vector<Word> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i == line.size()) break;
        Word word;
        bool inQuotes = false;
        for (; i < line.size() && (inQuotes || !isBlank(line[i])); ++i) {
            char c = line[i];
            if (inQuotes && c == '\\' && i + 1 < line.size() &&
                (line[i + 1] == '"' || line[i + 1] == '\\')) {
                word.text += line[++i];
            } else if (c == '"') {
                inQuotes = !inQuotes;
                word.quoted = true;
            } else {
                word.text += c;
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

/// A token's value: one argument, or a list of arguments (flags, libraries).
struct TokenValue {
    std::vector<std::string> items;
    bool list = false;
};

std::string environmentValue(const HttpRoute *route, const std::string &name) {
    if (!route || !route->quorRoute) return "";
    auto it = route->quorRoute->environment.find(name);
    return it == route->quorRoute->environment.end() ? "" : it->second;
}

std::map<std::string, TokenValue> tokenValues(const HttpRoute *route, std::string_view source,
                                              std::string_view module, QuorCompileMode mode) {
    bool debug = mode == QuorCompileMode::Debug;
    std::string cc = environmentValue(route, "CC");
    // A fast compiler for development builds; optimized builds keep CC.
    if (debug && route && route->quorRoute && route->quorRoute->debugCompiler &&
        !route->quorRoute->debugCompiler->empty())
        cc = *route->quorRoute->debugCompiler;
    std::vector<std::string> cflags{debug ? "-g" : "-O2"};
    for (auto &flag : ssplitAll(environmentValue(route, "CFLAGS"), " \t")) cflags.push_back(flag);
    std::string moduleDir = ruxGetPathParent(module);
    Text cache = httpGetDir(route, "CACHE");
    std::string cacheDir = cache ? *cache : moduleDir;
    std::string home = route && !route->home.empty() ? route->home : ruxGetCurrentPath();
    auto one = [](std::string value) { return TokenValue{{std::move(value)}, false}; };
    return {
        {"CC", one(cc.empty() ? "cc" : cc)},
        {"CFLAGS", {cflags, true}},
        {"DEBUG", one(debug ? "-DQUOR_DEBUG" : "-DNDEBUG")},
        {"INC", one(quorGetIncludeDir())},
        {"SRC", one(std::string(source))},
        {"MOD", one(std::string(module))},
        {"OUT", one(ruxReplacePathExt(module, ""))},
        {"LIBPATH", one(ruxNormalizePath(ruxJoinPath(ruxGetAppDir(), "../lib")))},
        {"LIBS", {ssplitAll(environmentValue(route, "LIBS"), " \t"), true}},
        {"SHOBJ", one(".so")},
        {"OBJ", one(".o")},
        {"DIR", one(cacheDir)},
        {"CACHE", one(cacheDir)},
        {"HOME", one(home)},
    };
}

}  // namespace

const char *quorDefaultCompileTemplate() {
    return "${CC} -shared -fPIC ${CFLAGS} -Wall -I${INC} -o ${MOD} ${SRC}";
}

std::string quorGetIncludeDir() {
    std::string beside = ruxNormalizePath(ruxJoinPath(ruxGetAppDir(), "../include"));
    if (ruxPathExists(ruxJoinPath(beside, "quor.h"), RUX_PATH_READABLE)) return beside;
#ifdef QUOR_SOURCE_DIR
    return QUOR_SOURCE_DIR "/include";
#else
    return beside;
#endif
}

Text quorExpandCommand(const HttpRoute *route, std::string_view templ, std::string_view source,
                       std::string_view module, QuorCompileMode mode, std::string *error) {
    auto fail = [&](const std::string &what) -> Text {
        if (error) *error = what;
        return std::nullopt;
    };
    std::vector<Word> words = splitTemplate(templ);
    if (words.empty()) return fail("empty command template");
    std::map<std::string, TokenValue> values = tokenValues(route, source, module, mode);
    std::vector<std::string> args;
    for (const Word &word : words) {
        std::string text;
        int tokens = 0;
        bool literal = false;
        const TokenValue *only = nullptr;
        for (size_t i = 0; i < word.text.size(); ++i) {
            if (word.text.compare(i, 2, "${") != 0) {
                text += word.text[i];
                literal = true;
                continue;
            }
            size_t end = word.text.find('}', i + 2);
            if (end == std::string::npos)
                return fail(sfmt("unclosed ${ in command template \"%.*s\"", (int)templ.size(),
                                 templ.data()));
            std::string name = word.text.substr(i + 2, end - i - 2);
            auto it = values.find(name);
            if (it == values.end()) {
                return fail(sfmt("unknown token ${%s} in command template \"%.*s\"", name.c_str(),
                                 (int)templ.size(), templ.data()));
            }
            text += sjoinList(it->second.items, " ");
            only = &it->second;
            ++tokens;
            i = end;
        }
        // A bare word that is one token alone takes the token's shape: a list
        // gives one word per item, an empty value gives no word.
        bool alone = !word.quoted && tokens == 1 && !literal;
        if (alone && only->list) {
            for (const auto &item : only->items) args.push_back(ruxQuoteArg(item));
        } else if (alone && text.empty()) {
            continue;
        } else {
            args.push_back(ruxQuoteArg(text));
        }
    }
    if (args.empty())
        return fail(
            sfmt("command template \"%.*s\" expands to nothing", (int)templ.size(), templ.data()));
    return sjoinList(args, " ");
}
