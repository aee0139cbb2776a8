// What a command handler hands back to the command layer: done (errors went
// through raiseError), or words that call for the usage text, which only
// the command layer shows.
#pragma once

/// The end of a command handler's run.
enum class CommandResult { Done, ShowUsage };
