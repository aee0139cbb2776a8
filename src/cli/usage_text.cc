// The usage text that showUsage writes; its one "%s" is the program name.
#include "cli/usage_text.h"

// Holds the help text as one format string, which showUsage hands to ruxEprintf with the program
// name as its one argument. For a program called quor the %s line reads "quor [options]
// [commands]". A literal percent sign added to the text must be doubled, and a second conversion
// would read an argument that is not passed. The raw string keeps line ends and blanks as typed:
// it opens and closes with an empty line, which sets the package list apart. The extern
// declaration in the header gives it linkage, since a const at namespace scope is otherwise local
// to its file.
const char *const kUsageText = R"USAGE(
QUOR Usage:

  %s [options] [commands]

  Options:
    --cipher cipher            # Password cipher 'md5' or 'blowfish'
    --combine                  # Combine QUOR assets into one cache file
    --database name            # Database provider 'mdb|sdb'
    --force                    # Force requested action
    --home directory           # Change to directory first
    --keep                     # Keep intermediate source
    --listen [ip:]port         # Generate app to listen at address
    --log logFile:level        # Log to file at verbosity level (0-5)
    --name appName             # Name for the app when combining
    --noupdate                 # Do not update the quor.json
    --optimized                # Compile optimized without symbols
    --quiet                    # Don't emit trace
    --platform os-arch-profile # Target platform
    --rebuild                  # Force a rebuild
    --route pattern            # Route pattern to select
    --routePrefix prefix       # Prefix of route to select
    --single                   # Generate a singleton controller
    --show                     # Show routes and compile commands
    --symbols                  # Compile for debug with symbols
    --table name               # Override table name if plural required
    --trace traceFile:level    # Trace to file at verbosity level (0-5)
    --verbose                  # Emit more verbose trace
    --why                      # Why compile or skip building

  Commands:
    quor clean
    quor compile [pathFilters ...]
    quor config
    quor edit key[=value]
    quor generate auth
    quor generate controller name [action [, action] ...
    quor generate migration description model [field:type [, field:type] ...]
    quor generate scaffold model [field:type [, field:type] ...]
    quor generate table name [field:type [, field:type] ...]
    quor init [name [version]]
    quor migrate [forward|backward|NNN]
    quor mode [debug|release|...]
    quor role [add|remove] rolename abilities...
    quor [run] [ip]:[port] ...
    quor user [add|compute] username password roles...
    quor user [remove|show] username

)USAGE";
