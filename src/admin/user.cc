// Adding, hashing, removing and showing authentication users. Passwords are
// held only as long as hashing needs them, then erased; they are never
// printed or logged.
#include "admin/user.h"

#include "admin/auth_config.h"
#include "admin/password_prompt.h"
#include "admin/save.h"
#include "state/app_state.h"
#include "state/output.h"
#include "http/auth.h"
#include "rux/digest.h"
#include "rux/password.h"
#include "state/shown_text.h"

namespace {

using Words = std::vector<std::string>;

// Roles are kept by the HTTP layer as one text of names separated by commas
// or blanks, so those characters separate role names here too.
const char *const kRoleSeparators = ", \t";

std::string usersKey(const std::string &user) {
    return sfmt("http.auth.users.%s", user.c_str());
}

// A name that logins can carry: basic authentication ends the user name at
// the first colon, and the hashed text separates its parts with colons.
bool checkUserName(const std::string &user) {
    if (user.empty()) {
        raiseError("User name must not be empty");
        return false;
    }
    if (user.find(':') != std::string::npos) {
        raiseError("User name \"%s\" must not hold a colon", shownText(user).c_str());
        return false;
    }
    return true;
}

// The password typed twice at the prompt; empty after reporting a mismatch
// or an entry too long. Interrupted when either prompt was.
PasswordRead promptTwice(std::string *password) {
    auto refused = [](PasswordRead read) {
        if (read == PasswordRead::TooLong) raiseError("Password is longer than %zu characters", PASSWORD_PROMPT_MAX);
        return read;
    };
    PasswordRead read = readPassword("New user password: ", password);
    if (read != PasswordRead::Entered) return refused(read);
    std::string confirmation;
    read = readPassword("Confirm user password: ", &confirmation);
    bool same = read == PasswordRead::Entered && confirmation == *password;
    serase(confirmation);
    if (!same) serase(*password);
    if (read != PasswordRead::Entered) return refused(read);
    if (!same) raiseError("Password not confirmed");
    return read;
}

// The hash of "user:realm:password" by the chosen cipher; null after
// reporting why none could be made.
Text hashPassword(const std::string &user, const std::string &realm, const std::string &password) {
    std::string text;
    text.reserve(user.size() + realm.size() + password.size() + 2);  // one buffer, erased below
    text.append(user).append(":").append(realm).append(":").append(password);
    Text hash;
    if (smatch(app->cipher, "md5")) {
        hash = ruxGetMD5(text);
        if (hash->empty()) hash.reset();
    } else if (text.size() > RUX_PASSWORD_MAX) {
        raiseError("User name, realm and password of %s are longer than %zu characters together",
                   shownText(user).c_str(), RUX_PASSWORD_MAX);
    } else {
        hash = ruxMakePassword(text, 16, 128);
    }
    serase(text);
    if (!hash && !app->error) raiseError("Cannot make a password hash for user %s", shownText(user).c_str());
    return hash;
}

CommandResult addUser(HttpAuth *auth, const Words &args) {
    const std::string &user = args[1];
    if (!checkUserName(user)) return CommandResult::Done;
    std::string password;
    if (args[2] != "-") {
        password = args[2];
    } else if (promptTwice(&password) == PasswordRead::Interrupted) {
        return CommandResult::Interrupted;
    }
    if (app->error) return CommandResult::Done;
    if (!auth->realm || auth->realm->empty()) {
        serase(password);
        raiseError(
            "An authentication realm has not been defined. Define a \"http.auth.realm\" value.");
        return CommandResult::Done;
    }
    if (password.empty()) {
        raiseError("Password of user %s must not be empty", shownText(user).c_str());
        return CommandResult::Done;
    }
    Text hash = hashPassword(user, *auth->realm, password);
    serase(password);
    if (!hash) return CommandResult::Done;

    if (args[0] == "add") {
        Json record = jsonObject();
        Json hashNode = jsonString(*hash);
        hashNode.name = "password";
        Json roles = stringList(splitWords(Words(args.begin() + 3, args.end()), kRoleSeparators));
        roles.name = "roles";
        record.children.push_back(std::move(hashNode));
        record.children.push_back(std::move(roles));
        if (setAuthMember(*app->config, "http.auth.users", user, std::move(record)) < 0) {
            raiseError("Cannot update %s", shownText(usersKey(user)).c_str());
            return CommandResult::Done;
        }
        if (saveJsonFile(*app->config, "quor.json", 0) && !app->noupdate) {
            emitTrace("Update", "User %s", shownText(user).c_str());
        }
    }
    if (args[0] == "compute" || app->show) {
        emitTrace("Info", "%s %s %s", shownText(user).c_str(), hash->c_str(),
                  shownText(sjoinList(Words(args.begin() + 3, args.end()), " ")).c_str());
    }
    return CommandResult::Done;
}

void removeUser(HttpAuth *auth, const std::string &user) {
    if (httpRemoveUser(auth, user) < 0) {
        raiseError("Cannot remove user %s", shownText(user).c_str());
        return;
    }
    removeAuthMember(*app->config, "http.auth.users", user);
    if (!app->noupdate && saveJsonFile(*app->config, "quor.json", 0)) {
        emitTrace("Remove", "User %s", shownText(user).c_str());
    }
}

void showUser(HttpAuth *auth, const std::string &user) {
    HttpUser *record = httpLookupUser(auth, user);
    if (!record) {
        raiseError("Cannot find user %s", shownText(user).c_str());
        return;
    }
    std::string roles = sreplace(record->roles, ",", "");
    roles = strim(sreplace(roles, "  ", " "), " ", STRIM_BOTH);
    emitTrace("Info", "%s %s %s", shownText(record->name).c_str(), shownText(record->password).c_str(),
              shownText(roles).c_str());
}

}  // namespace

CommandResult userCommand(const Words &args) {
    HttpAuth *auth = requireAuth();
    if (!auth) return CommandResult::Done;
    if (args.size() < 2) {
        return CommandResult::ShowUsage;
    }
    const std::string &command = args[0];
    if (command == "remove") {
        removeUser(auth, args[1]);
    } else if (command == "add" || command == "compute") {
        if (args.size() < 3) {
            return CommandResult::ShowUsage;
        }
        return addUser(auth, args);
    } else if (command == "show") {
        showUser(auth, args[1]);
    } else {
        raiseError("Unknown user command \"%s\"", shownText(command).c_str());
    }
    return CommandResult::Done;
}
