// Login test support: the application, curl, and Digest responses by hand.
#include "support/login_app.h"

#include "rux/digest.h"
#include "rux/password.h"
#include "rux/process.h"
#include "rux/strings.h"

namespace {

// Supplies what a login test needs: an application on disk, a curl runner, password hashes and a
// Digest header computed by hand. This controller is the served part; its answers show which user
// the server recognised and whether that user may edit. For a Digest login, challengeParams takes
// the server's challenge apart, and its realm, nonce and opaque go into digestAuthorization, whose
// result is sent as the Authorization header.
const char kController[] =
    "#include \"quor.h\"\n"
    "\n"
    "static void who(QuorRequest *rq) {\n"
    "    const char *user = quorGetUser(rq);\n"
    "    quorSetHeader(rq, \"Content-Type\", \"text/plain\");\n"
    "    quorWriteFmt(rq, \"user=%s can-edit=%d\", user ? user : \"-\", quorCan(rq, \"edit\"));\n"
    "}\n"
    "\n"
    "static void guarded(QuorRequest *rq) {\n"
    "    if (!quorCan(rq, \"edit\")) {\n"
    "        quorSetStatus(rq, quorGetUser(rq) ? 403 : 401);\n"
    "        return;\n"
    "    }\n"
    "    quorWrite(rq, \"edited\");\n"
    "}\n"
    "\n"
    "QUOR_EXPORT int quor_controller_shop_post(HttpRoute *route, RuxModule *module) {\n"
    "    (void) module;\n"
    "    quorDefineAction(route, \"/post/who\", who);\n"
    "    quorDefineAction(route, \"/post/guarded\", guarded);\n"
    "    return 0;\n"
    "}\n";

}  // namespace

CurlResult runCurl(const std::vector<std::string> &args) {
    // The backslash and n reach curl as two characters, and curl itself turns them into the line
    // break that runCurl looks for.
    std::string line = "curl -s -S --max-time 20 -w \"\\n=%{http_code}\"";
    for (const std::string &arg : args) line += " " + ruxQuoteArg(arg);
    auto cmd = ruxCreateCmd();
    CurlResult result;
    std::string out;
    result.exit = ruxRunCmd(*cmd, line, nullptr, std::nullopt, &out, &result.err, 30000, 0);
    // The last mark is the one curl added, even if the body holds the same characters. For
    // "edited\n=200" the mark is at 6, the status is read from 8 and the body is "edited". Without
    // a mark the status stays 0.
    size_t mark = out.rfind("\n=");
    if (mark != std::string::npos) {
        result.status = static_cast<int>(sinteger(out.substr(mark + 2)));
        result.body = out.substr(0, mark);
    }
    return result;
}

std::string md5Hash(const std::string &user, const std::string &realm, const std::string &password) {
    return ruxGetMD5(user + ":" + realm + ":" + password);
}

std::string blowfishHash(const std::string &user, const std::string &realm,
                         const std::string &password) {
    // A failure to make the hash shows up as an empty string.
    return ruxMakePassword(user + ":" + realm + ":" + password, 16, 128).value_or("");
}

// Only shop gets a quor.json; the two homes below it hold just the controller and a page.
LoginApp::LoginApp(const std::string &config) {
    // The routes of http.routes that the tests define live in homes of their own.
    for (const char *home : {"shop", "shop/admin", "shop/open"}) {
        dir.write(std::string(home) + "/controllers/post.c", kController);
        dir.write(std::string(home) + "/dist/index.html", "<p>open</p>\n");
    }
    dir.write("shop/quor.json", config);
    path = dir.join("shop");
}

std::map<std::string, std::string> challengeParams(const std::string &header) {
    std::map<std::string, std::string> params;
    // Skips the scheme word, such as "Digest". Without a space, find gives npos, and adding 1
    // wraps to 0, so the whole header is read.
    std::string rest = header.substr(header.find(' ') + 1);
    for (const std::string &part : ssplitAll(rest, ",")) {
        std::string item = strim(part, " ", STRIM_BOTH);
        // Splitting at the first '=' keeps later ones in the value: nonce="ab==" gives "ab==".
        size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        params[slower(item.substr(0, eq))] = strim(item.substr(eq + 1), "\"", STRIM_BOTH);
    }
    return params;
}

std::string digestAuthorization(const std::string &user, const std::string &realm,
                                const std::string &password, const std::string &method,
                                const std::string &uri, const std::string &nonce,
                                const std::string &nc, const std::string &opaque) {
    // A fixed client nonce makes the header depend on the arguments alone.
    const std::string cnonce = "0a4f113b";
    std::string ha1 = md5Hash(user, realm, password);
    std::string ha2 = ruxGetMD5(method + ":" + uri);
    // The nonce, nc and cnonce hashed here must be the ones sent in the header below, because the
    // server recomputes the response from those.
    std::string response = ruxGetMD5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
    return sfmt("Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", qop=auth, "
                "nc=%s, cnonce=\"%s\", response=\"%s\", opaque=\"%s\", algorithm=MD5",
                user.c_str(), realm.c_str(), nonce.c_str(), uri.c_str(), nc.c_str(),
                cnonce.c_str(), response.c_str(), opaque.c_str());
}
