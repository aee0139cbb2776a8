// TLS end to end: a certificate and key made with openssl at test time, an
// "https://" endpoint beside a plain one in one server, reached with
// curl --cacert; TLS 1.1 refused and 1.2 accepted; Digest login over TLS; a
// key that others can read is warned about; missing, unreadable and invalid
// certificate settings stop the start with a clear line and status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "rux/process.h"
#include "rux/strings.h"
#include "support/login_app.h"
#include "support/raw_http.h"
#include "support/serve_process.h"

namespace {

// A self-signed certificate for 127.0.0.1 in dir/tls/cert.pem and its key in
// dir/tls/key.pem (mode 0600); false when openssl fails.
bool makeCertificate(const std::string &dir, const std::string &name = "") {
    std::string tls = dir + "/tls";
    mkdir(tls.c_str(), 0755);
    std::string line = sfmt(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout %s -out %s",
        ruxQuoteArg(tls + "/key" + name + ".pem").c_str(),
        ruxQuoteArg(tls + "/cert" + name + ".pem").c_str());
    auto cmd = ruxCreateCmd();
    std::string err;
    if (ruxRunCmd(*cmd, line, nullptr, std::nullopt, nullptr, &err, 30000, 0) != 0) {
        ADD_FAILURE() << err;
        return false;
    }
    return chmod((tls + "/key" + name + ".pem").c_str(), 0600) == 0;
}

// openssl s_client limited to one protocol version: its exit status and output.
int tryProtocol(int port, const char *version, std::string *out) {
    std::string line = sfmt("openssl s_client -connect 127.0.0.1:%d %s -cipher DEFAULT@SECLEVEL=0",
                            port, version);
    auto cmd = ruxCreateCmd();
    return ruxRunCmd(*cmd, line, nullptr, std::string(), out, nullptr, 30000, 0);
}

const char kTlsConfig[] =
    "{ name: 'shop', http: { ssl: { certificate: 'tls/cert.pem', key: 'tls/key.pem' },\n"
    "  server: { listen: [ 'https://127.0.0.1:%d', 'http://127.0.0.1:%d' ] },\n"
    "  auth: { realm: 'shop', users: { alice: { password: '%s', roles: [] } } },\n"
    "  routes: [ { name: 'admin', prefix: '/admin', home: 'admin', auth: { require: true } } ] } }\n";

/// Waits for a server that must not start; its exit status, -1 when it runs on.
int exitStatus(ServeProcess &server) {
    for (int i = 0; i < 200; i++) {
        int raw = 0;
        if (waitpid(server.pid, &raw, WNOHANG) == server.pid) {
            server.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return server.status;
        }
        usleep(50000);
    }
    return -1;
}

}  // namespace

TEST(ServeTls, HttpsAndPlainEndpointsServeSideBySide) {
    std::vector<int> ports = freeLoopbackPorts(2);
    LoginApp app(sfmt(kTlsConfig, ports[0], ports[1], md5Hash("alice", "shop", "pw").c_str()));
    ASSERT_TRUE(makeCertificate(app.path));
    ServeProcess server(app.path, app.home.path, app.dir.path, {"serve"});
    ASSERT_TRUE(server.ready(ports[1], "/index.html")) << server.out() << server.err();

    std::string tls = "https://127.0.0.1:" + std::to_string(ports[0]);
    std::string cacert = app.path + "/tls/cert.pem";
    CurlResult secure = runCurl({"--cacert", cacert, tls + "/index.html"});
    ASSERT_EQ(secure.exit, 0) << secure.err;
    EXPECT_EQ(secure.status, 200);
    EXPECT_EQ(secure.body, "<p>open</p>\n");

    CurlResult login = runCurl({"--cacert", cacert, "--digest", "-u", "alice:pw", tls + "/admin/post/who"});
    ASSERT_EQ(login.exit, 0) << login.err;
    EXPECT_EQ(login.status, 200);
    EXPECT_EQ(login.body, "user=alice can-edit=0");

    auto plain = rawHttpGet(ports[1], "/index.html");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_EQ(plain->body, "<p>open</p>\n");

    // Each endpoint speaks only its own protocol.
    EXPECT_NE(runCurl({"--cacert", cacert, "https://127.0.0.1:" + std::to_string(ports[1]) + "/"}).exit, 0);
    EXPECT_NE(runCurl({"http://127.0.0.1:" + std::to_string(ports[0]) + "/index.html"}).status, 200);
    // Without the certificate to trust, curl refuses the self-signed server.
    EXPECT_NE(runCurl({tls + "/index.html"}).exit, 0);

    std::string out;
    EXPECT_NE(tryProtocol(ports[0], "-tls1_1", &out), 0) << "TLS 1.1 was accepted:\n" << out;
    EXPECT_EQ(tryProtocol(ports[0], "-tls1_2", &out), 0) << out;
    EXPECT_NE(out.find("TLSv1.2"), std::string::npos) << out;

    EXPECT_EQ(server.interrupt(), 0) << server.out() << server.err();
    EXPECT_EQ((server.out() + server.err()).find("Warning"), std::string::npos) << server.out();
}

TEST(ServeTls, KeyReadableByOthersIsWarnedAbout) {
    LoginApp app("{ name: 'shop', http: { ssl: { certificate: 'tls/cert.pem', key: 'tls/key.pem' } } }");
    ASSERT_TRUE(makeCertificate(app.path));
    chmod((app.path + "/tls/key.pem").c_str(), 0644);
    std::vector<int> ports = freeLoopbackPorts(2);
    ServeProcess server(app.path, app.home.path, app.dir.path,
                        {"serve", "https://127.0.0.1:" + std::to_string(ports[0]), "and",
                         "http://127.0.0.1:" + std::to_string(ports[1])});
    // Endpoints open in order: once the plain one answers, the TLS one is up.
    ASSERT_TRUE(server.ready(ports[1], "/index.html")) << server.out() << server.err();
    CurlResult secure = runCurl({"--cacert", app.path + "/tls/cert.pem",
                                 "https://127.0.0.1:" + std::to_string(ports[0]) + "/index.html"});
    EXPECT_EQ(secure.status, 200) << secure.err;
    EXPECT_EQ(server.interrupt(), 0);
    std::string output = server.out() + server.err();
    EXPECT_NE(output.find("Warning: the TLS key " + app.path + "/tls/key.pem can be read by every "
                          "user of this machine (mode 0644)"),
              std::string::npos)
        << output;
}

TEST(ServeTls, MissingOrInvalidCertificateSettingsStopTheStart) {
    struct Case {
        const char *ssl;      // the http.ssl object
        const char *problem;  // what the line names after "Cannot start HTTPS on ADDRESS: "
    };
    const Case cases[] = {
        {"{ certificate: '', key: '' }", "http.ssl.certificate and http.ssl.key are not set in quor.json"},
        {"{ certificate: 'tls/cert.pem' }", "http.ssl.key is not set in quor.json"},
        {"{ key: 'tls/key.pem' }", "http.ssl.certificate is not set in quor.json"},
        {"{ certificate: 'tls/none.pem', key: 'tls/key.pem' }",
         "cannot read HOME/tls/none.pem: No such file or directory"},
        {"{ certificate: 'tls', key: 'tls/key.pem' }", "cannot read HOME/tls: not a file"},
        {"{ certificate: 'quor.json', key: 'tls/key.pem' }", "HOME/quor.json is not a PEM certificate"},
        {"{ certificate: 'tls/cert.pem', key: 'tls/cert.pem' }", "HOME/tls/cert.pem is not a PEM private key"},
        {"{ certificate: 'tls/cert.pem', key: 'tls/key2.pem' }",
         "the key HOME/tls/key2.pem does not fit the certificate HOME/tls/cert.pem"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ssl);
        LoginApp app(sfmt("{ name: 'shop', http: { ssl: %s } }", c.ssl));
        ASSERT_TRUE(makeCertificate(app.path));
        ASSERT_TRUE(makeCertificate(app.path, "2"));
        int port = freeLoopbackPorts(1)[0];
        std::string address = "127.0.0.1:" + std::to_string(port);
        ServeProcess server(app.path, app.home.path, app.dir.path, {"serve", "https://" + address});
        EXPECT_EQ(exitStatus(server), 1);
        std::string output = server.out() + server.err();
        std::string line = "Cannot start HTTPS on " + address + ": " + sreplace(c.problem, "HOME", app.path);
        EXPECT_NE(output.find(line), std::string::npos) << output;
        EXPECT_NE(output.find("Cannot start HTTP service, exiting."), std::string::npos) << output;
    }
}
