// Page templates to C. A template is split into chunks (literal text, C
// statements, C expressions, file-scope declarations, the content marker of a
// layout); the chunks become one render function whose "#line" directives
// send compiler messages back to the template's own lines.
#include "quor/page_compiler.h"

#include "http/route.h"
#include "rux/files.h"
#include "rux/paths.h"

namespace {

enum class ChunkKind { Literal, Statement, Expression, Declaration, Content };

/// A piece of a template and the line it starts on.
struct Chunk {
    ChunkKind kind;
    std::string text;
    int line;
};

/// A parsed template: its chunks and the layout it names, if any.
struct Template {
    std::string file;   // path given to the compiler in "#line"
    std::string shown;  // path shown in error messages
    std::vector<Chunk> chunks;
    Text layoutName;  // the name in <%@ layout "name" %>; "" asks for none
    int layoutLine = 0;
};

// Literal text is written in pieces of at most this many bytes, so no string
// literal exceeds what every C compiler accepts.
constexpr size_t kMaxLiteral = 4000;

int countLines(std::string_view text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

bool isIdentifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Appends one C string literal holding `bytes` exactly. Printable ASCII stays
// as it is, "?" is escaped so no trigraph forms, every other byte is written
// in three octal digits (which no following digit can extend). With
// `breakLines` the literal continues on a new source line after each
// newline, so template lines and C lines stay in step.
void appendCString(std::string &out, std::string_view bytes, bool breakLines) {
    static const char digits[] = "01234567";
    auto plain = [](unsigned char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?';
    };
    out += '"';
    size_t i = 0;
    while (i < bytes.size()) {
        size_t run = i;
        while (run < bytes.size() && plain(static_cast<unsigned char>(bytes[run]))) ++run;
        out.append(bytes.substr(i, run - i));
        if (run == bytes.size()) break;
        unsigned char c = static_cast<unsigned char>(bytes[run]);
        i = run + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '?':
                out += "\\?";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                if (breakLines && i < bytes.size()) out += "\"\n\"";
                break;
            default:
                out += '\\';
                out += digits[c >> 6];
                out += digits[(c >> 3) & 7];
                out += digits[c & 7];
        }
    }
    out += '"';
}

std::string cString(std::string_view bytes) {
    std::string out;
    appendCString(out, bytes, false);
    return out;
}

std::string shownPath(const HttpRoute *route, std::string_view path) {
    if (route && !route->home.empty() && ruxIsPathContained(path, route->home)) {
        return ruxGetRelPath(path, route->home);
    }
    return std::string(path);
}

bool fail(std::string *error, const std::string &file, int line, const std::string &what) {
    if (error) *error = sfmt("%s:%d: %s", file.c_str(), line, what.c_str());
    return false;
}

// Appends to a template error ("file:line: what") the template's lines
// around that line, numbered, the line in error marked, so that the fault can
// be seen without opening the file.
void addSourceContext(std::string *error, std::string_view text) {
    constexpr int kAround = 2;
    constexpr size_t kWidth = 160;
    if (!error) return;
    size_t colon = error->find(':');
    if (colon == std::string::npos) return;
    int marked = static_cast<int>(sinteger(error->substr(colon + 1)));
    if (marked <= 0) return;
    std::string context;
    int number = 1;
    size_t start = 0;
    while (start <= text.size() && number <= marked + kAround) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (start == text.size() && number > 1) break;  // after the last line end
        if (number >= marked - kAround) {
            std::string_view line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            std::string shown(line.substr(0, kWidth));
            for (char &c : shown) {
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '?';
            }
            if (line.size() > kWidth) shown += " ...";
            context += sfmt("\n%s%5d | %s", number == marked ? ">" : " ", number, shown.c_str());
        }
        if (end == text.size()) break;
        start = end + 1;
        number++;
    }
    *error += context;
}

// A directive: <%@ layout "name" %> in a page, <%@ content %> in a layout.
bool parseDirective(std::string_view code, int line, bool isLayout, Template *t,
                    std::string *error) {
    std::string body = strim(code, " \t\r\n", STRIM_BOTH);
    size_t end = 0;
    while (end < body.size() &&
           ((body[end] >= 'a' && body[end] <= 'z') || (body[end] >= 'A' && body[end] <= 'Z'))) {
        ++end;
    }
    std::string name = body.substr(0, end);
    std::string rest = strim(std::string_view(body).substr(end), " \t\r\n", STRIM_BOTH);
    if (name == "layout") {
        if (isLayout) return fail(error, t->shown, line, "layout directive inside a layout");
        if (t->layoutName) return fail(error, t->shown, line, "second layout directive");
        if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"' ||
            rest.find('"', 1) != rest.size() - 1) {
            return fail(error, t->shown, line, "layout name must be one text in double quotes");
        }
        std::string layoutName = rest.substr(1, rest.size() - 2);
        // A name across lines or with control bytes names no file anyone
        // meant, and would break the one-line error that reports it.
        for (unsigned char c : layoutName) {
            if (c < 0x20 || c == 0x7f)
                return fail(error, t->shown, line, "layout name holds a control character");
        }
        t->layoutName = std::move(layoutName);
        t->layoutLine = line;
        return true;
    }
    if (name == "content") {
        if (!isLayout) return fail(error, t->shown, line, "content marker outside a layout");
        if (!rest.empty()) return fail(error, t->shown, line, "content marker takes no arguments");
        for (const auto &chunk : t->chunks) {
            if (chunk.kind == ChunkKind::Content)
                return fail(error, t->shown, line, "second content marker");
        }
        t->chunks.push_back({ChunkKind::Content, "", line});
        return true;
    }
    if (name.empty()) return fail(error, t->shown, line, "directive without a name");
    return fail(error, t->shown, line, sfmt("unknown directive \"%s\"", name.c_str()));
}

// Splits a template into chunks. "<%%" is a literal "<%". A line break right
// after the "%>" of a statement, declaration or directive is dropped, so tags
// on lines of their own leave no blank lines in the page.
bool parseTemplate(std::string_view text, bool isLayout, Template *t, std::string *error) {
    size_t pos = 0;
    int line = 1;
    std::string literal;
    int literalLine = 1;
    auto addLiteral = [&](std::string_view part) {
        if (literal.empty()) literalLine = line;
        literal.append(part);
        line += countLines(part);
    };
    auto flushLiteral = [&]() {
        if (!literal.empty()) t->chunks.push_back({ChunkKind::Literal, literal, literalLine});
        literal.clear();
    };
    while (pos < text.size()) {
        size_t open = text.find("<%", pos);
        if (open == std::string_view::npos) {
            addLiteral(text.substr(pos));
            break;
        }
        addLiteral(text.substr(pos, open - pos));
        if (open + 2 < text.size() && text[open + 2] == '%') {
            addLiteral("<%");
            pos = open + 3;
            continue;
        }
        flushLiteral();
        ChunkKind kind = ChunkKind::Statement;
        bool directive = false;
        size_t start = open + 2;
        if (start < text.size()) {
            switch (text[start]) {
                case '=':
                    kind = ChunkKind::Expression;
                    ++start;
                    break;
                case '!':
                    kind = ChunkKind::Declaration;
                    ++start;
                    break;
                case '@':
                    directive = true;
                    ++start;
                    break;
            }
        }
        size_t close = text.find("%>", start);
        if (close == std::string_view::npos) return fail(error, t->shown, line, "unclosed <%");
        std::string_view code = text.substr(start, close - start);
        // A second "<%" before the "%>" means the first was never closed: said
        // here rather than as a flood of compiler errors over the C it makes.
        if (size_t inner = code.find("<%"); inner != std::string_view::npos) {
            return fail(error, t->shown, line,
                        sfmt("unclosed <%% (another <%% opens on line %d before a %%> closes it)",
                             line + countLines(code.substr(0, inner))));
        }
        if (directive) {
            if (!parseDirective(code, line, isLayout, t, error)) return false;
        } else if (kind == ChunkKind::Expression) {
            if (strim(code, " \t\r\n", STRIM_BOTH).empty())
                return fail(error, t->shown, line, "empty expression");
            t->chunks.push_back({kind, std::string(code), line});
        } else {
            t->chunks.push_back({kind, std::string(code), line});
        }
        line += countLines(code);
        pos = close + 2;
        if (kind != ChunkKind::Expression) {
            if (text.substr(pos, 2) == "\r\n") {
                pos += 2;
                ++line;
            } else if (text.substr(pos, 1) == "\n") {
                pos += 1;
                ++line;
            }
        }
    }
    flushLiteral();
    return true;
}

/// The C text being generated. It follows which file and line the compiler
/// takes the next line for, so "#line" is written only where that changes.
struct Output {
    std::string text;
    int lines = 0;  // complete lines so far
    std::string mappedFile;
    int mappedLine = 0;  // the compiler's number for the next line

    void add(std::string_view part) {
        int n = countLines(part);
        text.append(part);
        lines += n;
        mappedLine += n;
    }
    // A "#line" directive must start its own line.
    void startLine() {
        if (!text.empty() && text.back() != '\n') add("\n");
    }
    void lineMark(int line, std::string_view file) {
        startLine();
        if (mappedFile == file && mappedLine == line) return;
        std::string directive = "#line " + std::to_string(line) + " ";
        appendCString(directive, file, false);
        directive += '\n';
        add(directive);
        mappedFile = file;
        mappedLine = line;
    }
    // Points the compiler back at the generated file itself.
    void restore(std::string_view generated) {
        startLine();
        if (mappedFile == generated && mappedLine == lines + 1) return;
        lineMark(lines + 2, generated);
    }
};

void emitDeclarations(const Template &t, Output *out) {
    for (const auto &chunk : t.chunks) {
        if (chunk.kind != ChunkKind::Declaration) continue;
        out->lineMark(chunk.line, t.file);
        out->add(chunk.text);
        out->add("\n");
    }
}

// The chunks of `t` in [from, to) as statements of the render function.
void emitBody(const Template &t, size_t from, size_t to, Output *out) {
    for (size_t i = from; i < to; ++i) {
        const Chunk &chunk = t.chunks[i];
        switch (chunk.kind) {
            case ChunkKind::Literal: {
                int line = chunk.line;
                std::string_view rest = chunk.text;
                while (!rest.empty()) {
                    std::string_view piece = rest.substr(0, kMaxLiteral);
                    rest.remove_prefix(piece.size());
                    out->lineMark(line, t.file);
                    std::string call = "quorWriteBlock(rq, ";
                    appendCString(call, piece, true);
                    call += ", " + std::to_string(piece.size()) + ");\n";
                    out->add(call);
                    line += countLines(piece);
                }
                break;
            }
            case ChunkKind::Statement:
                out->lineMark(chunk.line, t.file);
                out->add(chunk.text);
                out->add("\n");
                break;
            case ChunkKind::Expression:
                // The closing parentheses on a line of their own survive a
                // trailing "//" comment in the expression.
                out->lineMark(chunk.line, t.file);
                out->add("quorWriteSafe(rq, (");
                out->add(chunk.text);
                out->add("\n));\n");
                break;
            case ChunkKind::Declaration:
            case ChunkKind::Content:
                break;
        }
    }
}

// Reads and parses the layout the page uses: the one it names, or else the
// route's default layout when that file exists. False on an error; `layout`
// stays empty when the page has no layout.
bool loadLayout(const HttpRoute *route, const Template &page, const Text &defaultLayout,
                std::optional<Template> *layout, std::string *error) {
    std::string path;
    if (page.layoutName) {
        if (page.layoutName->empty()) return true;
        Text dir = httpGetDir(route, "LAYOUTS");
        if (!dir) {
            return fail(error, page.shown, page.layoutLine,
                        sfmt("layout \"%s\" named but the route has no layouts directory",
                             page.layoutName->c_str()));
        }
        path = ruxJoinPath(*dir, *page.layoutName);
        if (!ruxPathExists(path, RUX_PATH_READABLE)) {
            return fail(error, page.shown, page.layoutLine,
                        sfmt("cannot read layout \"%s\" (%s)", page.layoutName->c_str(),
                             shownPath(route, path).c_str()));
        }
    } else {
        if (!defaultLayout || defaultLayout->empty() ||
            !ruxPathExists(*defaultLayout, RUX_PATH_EXISTS))
            return true;
        path = *defaultLayout;
    }
    std::optional<std::string> text = ruxReadPathContents(path);
    if (!text) return fail(error, shownPath(route, path), 1, "cannot read layout");
    Template t;
    t.file = path;
    t.shown = shownPath(route, path);
    if (!parseTemplate(*text, true, &t, error)) {
        addSourceContext(error, *text);
        return false;
    }
    bool hasContent = false;
    for (const auto &chunk : t.chunks) hasContent |= chunk.kind == ChunkKind::Content;
    if (!hasContent) return fail(error, t.shown, 1, "layout has no <%@ content %> marker");
    *layout = std::move(t);
    return true;
}

}  // namespace

std::vector<std::string> quorGetPageUrls(const HttpRoute *route, std::string_view path) {
    std::vector<std::string> urls;
    Text views = httpGetDir(route, "VIEWS");
    if (route && !route->documents.empty() && ruxIsPathContained(path, route->documents)) {
        std::string rel = ruxGetRelPath(path, route->documents);
        urls.push_back("/" + rel);
        std::string bare = ruxReplacePathExt(rel, "");
        if (bare != rel) urls.push_back("/" + bare);
        if (ruxGetPathBase(bare) == "index") {
            std::string dir = ruxGetPathParent(bare);
            urls.push_back(dir == "." ? "/" : "/" + dir + "/");
        }
    } else if (views && ruxIsPathContained(path, *views)) {
        urls.push_back("/" + ruxGetRelPath(path, *views));
    } else if (route && !route->home.empty() && ruxIsPathContained(path, route->home)) {
        urls.push_back("/" + ruxGetRelPath(path, route->home));
    } else {
        urls.push_back("/" + ruxGetPathBase(path));
    }
    return urls;
}

Text quorBuildScript(const HttpRoute *route, std::string_view text, std::string_view path,
                     std::string_view cacheName, const Text &layoutPath, std::string *error) {
    Template page;
    page.file = std::string(path);
    page.shown = shownPath(route, path);
    if (!isIdentifier(cacheName)) {
        fail(error, page.shown, 1,
             sfmt("cache name \"%.*s\" is not a C identifier", (int)cacheName.size(),
                  cacheName.data()));
        return std::nullopt;
    }
    if (!parseTemplate(text, false, &page, error)) {
        addSourceContext(error, text);
        return std::nullopt;
    }
    std::optional<Template> layout;
    if (!loadLayout(route, page, layoutPath, &layout, error)) {
        // The page's own line when the fault is in what the page names.
        if (error && sstarts(*error, page.shown + ":")) addSourceContext(error, text);
        return std::nullopt;
    }

    std::string name(cacheName);
    Text cacheDir = httpGetDir(route, "CACHE");
    std::string generated = cacheDir ? ruxJoinPath(*cacheDir, name + ".c") : name + ".c";

    Output out;
    out.mappedFile = generated;
    out.mappedLine = 1;
    out.add("/* Generated from a page template: edit the template, not this file. */\n");
    out.add("#include \"quor.h\"\n\n");
    if (layout) emitDeclarations(*layout, &out);
    emitDeclarations(page, &out);
    out.restore(generated);
    // The page's code sees the request as `rq`.
    out.add(sfmt("\nstatic void %s_render(QuorRequest *rq) {\n    (void) rq;\n", name.c_str()));
    if (layout) {
        size_t marker = 0;
        while (layout->chunks[marker].kind != ChunkKind::Content) ++marker;
        emitBody(*layout, 0, marker, &out);
        out.restore(generated);
        out.add("{\n");
        emitBody(page, 0, page.chunks.size(), &out);
        out.restore(generated);
        out.add("}\n");
        emitBody(*layout, marker + 1, layout->chunks.size(), &out);
    } else {
        emitBody(page, 0, page.chunks.size(), &out);
    }
    out.restore(generated);
    out.add("}\n\n");
    out.add(sfmt("QUOR_EXPORT int quor_%s(HttpRoute *route, RuxModule *module) {\n", name.c_str()));
    out.add("    (void) module;\n");
    for (const auto &url : quorGetPageUrls(route, path)) {
        out.add(sfmt("    quorDefineAction(route, %s, %s_render);\n", cString(url).c_str(),
                     name.c_str()));
    }
    out.add("    return 0;\n}\n");
    return std::move(out.text);
}
