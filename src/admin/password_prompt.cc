// The masked password prompt on a terminal, and the line reader used when
// standard input is not one.
#include "admin/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "rux/runtime.h"
#include "rux/strings.h"

namespace {

enum {
    KEY_END = -1,
    KEY_CTRL_C = 3,
    KEY_BACKSPACE = 8,
    KEY_ENTER = 13,
    KEY_CTRL_Z = 26,
    KEY_DELETE = 127,
};

/// Puts standard input in raw mode without echo and restores the saved mode
/// when it goes out of scope (or earlier, through restore()).
struct RawTerminal {
    termios saved{};
    bool active = false;

    RawTerminal() {
        if (tcgetattr(STDIN_FILENO, &saved) < 0) return;
        termios raw = saved;
        // No echo, no line editing, and Ctrl-C, Ctrl-Z and Enter arrive as
        // plain keys (3, 26, 13) instead of signals and newlines.
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // Flushing drops keys typed (and echoed) before the prompt appeared.
        active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
    }
    ~RawTerminal() { restore(); }
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;

    void restore() {
        if (!active) return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        active = false;
    }
};

void writeOut(std::string_view text) {
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

/// One byte of standard input; KEY_END at end of input or on a read error.
/// `interrupted` is set when a stop signal arrived while waiting.
int readByte(bool *interrupted) {
    for (;;) {
        if (ruxIsStopping()) {
            *interrupted = true;
            return KEY_END;
        }
        unsigned char byte;
        ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        return KEY_END;
    }
}

// The end of a prompt that was interrupted: the terminal back as it was,
// and the "^C" the keys did not echo.
void endInterrupted(RawTerminal *terminal) {
    if (terminal) terminal->restore();
    writeOut("^C\n");
}

PasswordRead readMasked(const char *prompt, std::string *entry) {
    RawTerminal terminal;
    // Shown only once the keys no longer echo, so that nothing typed after
    // the prompt appears can be seen.
    writeOut(prompt);
    bool interrupted = false;
    PromptEnd end = readMaskedEntry([&] { return interrupted ? KEY_END : readByte(&interrupted); },
                                    writeOut, entry);
    if (end == PromptEnd::Interrupted || interrupted) {
        serase(*entry);
        endInterrupted(&terminal);
        return PasswordRead::Interrupted;
    }
    return PasswordRead::Entered;
}

PasswordRead readLine(const char *prompt, std::string *entry) {
    writeOut(prompt);
    bool interrupted = false;
    bool tooLong = false;
    for (;;) {
        int key = readByte(&interrupted);
        if (interrupted) {
            serase(*entry);
            endInterrupted(nullptr);
            return PasswordRead::Interrupted;
        }
        if (key == KEY_END || key == '\n') break;
        if (entry->size() < PASSWORD_PROMPT_MAX) {
            *entry += static_cast<char>(key);
        } else {
            tooLong = true;
        }
    }
    if (!entry->empty() && entry->back() == '\r') {
        entry->back() = '\0';
        entry->pop_back();
    }
    writeOut("\n");
    if (tooLong) {
        serase(*entry);
        return PasswordRead::TooLong;
    }
    return PasswordRead::Entered;
}

}  // namespace

PromptEnd readMaskedEntry(const std::function<int()> &nextKey,
                          const std::function<void(std::string_view)> &echo, std::string *entry) {
    entry->clear();
    while (entry->size() < PASSWORD_PROMPT_MAX) {
        int key = nextKey();
        if (key == KEY_ENTER) break;
        if (key == KEY_END || key == KEY_CTRL_Z) {
            for (char &c : *entry) c = '\0';
            entry->clear();
            return PromptEnd::Empty;
        }
        if ((key == KEY_BACKSPACE || key == KEY_DELETE) && !entry->empty()) {
            // Overwrite the dropped character before shortening the entry.
            entry->back() = '\0';
            entry->pop_back();
            echo("\b \b");
        } else if (key == KEY_CTRL_C) {
            return PromptEnd::Interrupted;
        } else if (key < 0 || iscntrl(key)) {
            echo("\a");
        } else {
            entry->push_back(static_cast<char>(key));
            echo("*");
        }
    }
    echo("\n");
    return PromptEnd::Entered;
}

PasswordRead readPassword(const char *prompt, std::string *password) {
    password->clear();
    password->reserve(PASSWORD_PROMPT_MAX + 1);  // never reallocated, so erasing it erases every copy
    return isatty(STDIN_FILENO) ? readMasked(prompt, password) : readLine(prompt, password);
}
