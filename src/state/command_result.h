// What a command handler hands back to the command layer: done (errors went
// through raiseError), words that call for the usage text, which only the
// command layer shows, or an end the exit status tells apart.
#pragma once

/// The end of a command handler's run.
enum class CommandResult {
    Done,
    ShowUsage,
    UnknownWord,  // a word the command does not know, reported: exit status 2
    Interrupted,  // a prompt was interrupted (Ctrl-C): exit status 255
};
