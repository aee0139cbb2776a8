// The password prompt on a real terminal: masked echo, the terminal put back
// as it was, confirmation, Ctrl-C and the longest entry.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/admin_fixture.h"
#include "support/pty_run.h"

namespace {

// There is a realm, which goes into each digest, but no users. Tests that expect no save compare
// the whole file with this text.
const char *const kConfig = "{ name: 'blog', http: { auth: { realm: 'example.com' } } }\n";

struct PromptApp : AppDir {
    PromptApp() { write("quor.json", kConfig); }
    // The caller owns the run. Tests declare the app first, so the run is destroyed before the app
    // whose directory it works in.
    std::unique_ptr<PtyRun> start(const std::vector<std::string> &args) const {
        return std::make_unique<PtyRun>(path, args, home.path);
    }
};

// The terminal settings that the prompt changes and must restore.
void expectCookedMode(const termios &t) {
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ICANON);
    // ISIG makes Ctrl-C raise a signal and ICRNL turns the carriage return of Enter into a
    // newline.
    EXPECT_TRUE(t.c_lflag & ISIG);
    EXPECT_TRUE(t.c_iflag & ICRNL);
}

TEST(AdminPrompt, MaskedEntryAndConfirmation) {
    PromptApp app;
    // MD5 has no random salt, so the printed digest can be compared with one computed here.
    auto run = app.start({"--cipher", "md5", "user", "compute", "alice", "-", "admin"});
    ASSERT_TRUE(run->waitFor("New user password: ")) << run->output;
    // While the prompt waits, nothing typed is echoed by the terminal.
    EXPECT_FALSE(run->mode().c_lflag & ECHO);
    EXPECT_FALSE(run->mode().c_lflag & ICANON);
    // Delete on an empty entry rings the bell, the 13 characters show 13 stars, the next delete
    // wipes one star, and Ctrl-A rings the bell again. What remains is the 12 characters of
    // "Open-Sesame!".
    run->type("\x7fOpen-Sesame!!\x7f\x01\r");
    ASSERT_TRUE(run->waitFor("\a" + std::string(13, '*') + "\b \b\a\r\n")) << run->output;
    ASSERT_TRUE(run->waitFor("Confirm user password: ")) << run->output;
    run->type("Open-Sesame!\r");
    ASSERT_TRUE(run->waitFor(std::string(12, '*') + "\r\n")) << run->output;
    EXPECT_EQ(run->finish(), 0) << run->err;
    EXPECT_NE(
        run->output.find("[Info] alice " + md5Hex("alice:example.com:Open-Sesame!") + " admin"),
        std::string::npos)
        << run->output;
    EXPECT_EQ(run->output.find("Sesame"), std::string::npos);
    EXPECT_EQ(run->err, "");
    expectCookedMode(run->mode());
    // Whole flag words are compared with those from before the run, which also catches flags that
    // expectCookedMode does not name.
    EXPECT_EQ(run->mode().c_lflag, run->initial.c_lflag);
    EXPECT_EQ(run->mode().c_iflag, run->initial.c_iflag);
}

TEST(AdminPrompt, AddStoresTheTypedPassword) {
    PromptApp app;
    auto run = app.start({"user", "add", "alice", "-", "admin"});
    ASSERT_TRUE(run->waitFor("New user password: "));
    run->type("Open-Sesame!\r");
    ASSERT_TRUE(run->waitFor("Confirm user password: "));
    run->type("Open-Sesame!\r");
    EXPECT_EQ(run->finish(), 0) << run->err;
    EXPECT_NE(run->output.find("[Update] User alice"), std::string::npos) << run->output;
    std::string hash =
        ruxGetJson(app.json("quor.json"), "http.auth.users.alice.password").value_or("");
    EXPECT_TRUE(cryptVerifies("alice:example.com:Open-Sesame!", hash)) << hash;
}

TEST(AdminPrompt, MismatchChangesNothing) {
    PromptApp app;
    auto run = app.start({"user", "add", "alice", "-", "admin"});
    ASSERT_TRUE(run->waitFor("New user password: "));
    run->type("Open-Sesame!\r");
    ASSERT_TRUE(run->waitFor("Confirm user password: "));
    // Only the last character differs from the first entry.
    run->type("Open-Sesame?\r");
    EXPECT_EQ(run->finish(), 1);
    EXPECT_EQ(run->err, "Password not confirmed\n");
    EXPECT_EQ(app.read("quor.json"), kConfig);
    expectCookedMode(run->mode());
}

TEST(AdminPrompt, InterruptsEndWith255AndRestoreTheTerminal) {
    // Ctrl-C typed at either prompt, and a stop signal sent while waiting.
    for (int way = 0; way < 3; way++) {
        PromptApp app;
        auto run = app.start({"user", "add", "alice", "-", "admin"});
        ASSERT_TRUE(run->waitFor("New user password: "));
        // Way 0 interrupts the first prompt, way 1 completes it and interrupts the confirmation,
        // and way 2 sends SIGTERM at the first prompt.
        if (way == 1) {
            run->type("Open-Sesame!\r");
            ASSERT_TRUE(run->waitFor("Confirm user password: "));
        }
        if (way < 2) {
            run->type("ab\x03");
            // The terminal's own echo is off during the prompt, so the ^C is written by the
            // program.
            ASSERT_TRUE(run->waitFor("**^C\r\n")) << run->output;
        } else {
            run->type("ab");
            // Seeing both stars proves that the program has read the characters and is in the
            // middle of an entry when the signal comes.
            ASSERT_TRUE(run->waitFor("**"));
            run->interrupt(SIGTERM);
        }
        EXPECT_EQ(run->finish(), 255) << way;
        expectCookedMode(run->mode());
        EXPECT_EQ(app.read("quor.json"), kConfig);
    }
}

TEST(AdminPrompt, TheLongestEntryEndsWithoutEnter) {
    PromptApp app;
    // With "alice:example.com:" in front, the hashed text has 18 + 63 = 81 characters. That is
    // over the 72 that the default cipher takes, hence md5 here.
    const std::string password(63, 'k');
    auto run = app.start({"--cipher", "md5", "user", "compute", "alice", "-"});
    ASSERT_TRUE(run->waitFor("New user password: "));
    // No carriage return is sent for either entry, so the 63rd character alone has to end it.
    run->type(password);
    ASSERT_TRUE(run->waitFor(std::string(63, '*') + "\r\nConfirm user password: ")) << run->output;
    run->type(password);
    EXPECT_EQ(run->finish(), 0) << run->err;
    EXPECT_NE(run->output.find(md5Hex("alice:example.com:" + password)), std::string::npos)
        << run->output;
}

TEST(AdminPrompt, CtrlZGivesUpTheEntry) {
    PromptApp app;
    auto run = app.start({"user", "add", "alice", "-"});
    ASSERT_TRUE(run->waitFor("New user password: "));
    run->type("ab\x1a");
    ASSERT_TRUE(run->waitFor("**Confirm user password: ")) << run->output;  // no newline
    // Giving up drops the "ab" typed before, so both entries are empty and match. Had "ab" been
    // kept, the error would be the one for an unconfirmed password.
    run->type("\x1a");
    EXPECT_EQ(run->finish(), 1);
    EXPECT_EQ(run->err, "Password of user alice must not be empty\n");
    EXPECT_EQ(app.read("quor.json"), kConfig);
}

}  // namespace
