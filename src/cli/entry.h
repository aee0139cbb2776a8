// The tool's entry: creates the runtime and AppState, parses the options,
// dispatches the command and gives the exit status.
#pragma once

int quorMain(int argc, char **argv);
