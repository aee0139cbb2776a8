// Shared pieces of the administration commands' end-to-end tests: an
// application directory with a valid name, the tool's progress lines, and
// independent digests to check stored password hashes against.
#pragma once

#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "rux/json.h"
#include "rux/strings.h"
#include "support/quor_run.h"

/// An application directory named "blog" (the temporary directory's own name
/// is not a valid application name) and a separate HOME.
struct AppDir {
    TempDir root, home;
    std::string path = root.join("blog");
    AppDir() { std::filesystem::create_directory(path); }

    QuorResult run(const std::vector<std::string> &args, const std::string &input = "") const {
        return runQuor(path, args, home.path, {}, input);
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string read(const std::string &name) const { return root.read("blog/" + name); }
    void write(const std::string &name, const std::string &text) const {
        root.write("blog/" + name, text);
    }
    bool exists(const std::string &name) const { return root.exists("blog/" + name); }
    /// The parsed file; an empty object (and a failure) when it does not parse.
    Json json(const std::string &name) const {
        auto tree = ruxParseJson(read(name));
        EXPECT_TRUE(tree) << name << ":\n" << read(name);
        return tree ? *tree : jsonObject();
    }
};

/// A progress line as the tool prints it.
inline std::string tagLine(const std::string &tag, const std::string &text) {
    return sfmt("%12s %s\n", ("[" + tag + "]").c_str(), text.c_str());
}

/// Hexadecimal MD5, computed here rather than by the tool's runtime.
inline std::string md5Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; i++) hex += sfmt("%02x", digest[i]);
    return hex;
}

/// True when `hash` is the system's crypt of `text` with that hash as salt.
inline bool cryptVerifies(const std::string &text, const std::string &hash) {
    struct crypt_data data {};
    const char *out = crypt_r(text.c_str(), hash.c_str(), &data);
    return out && hash == out;
}

inline int fileMode(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) < 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}
