// The manual page's source (share/man/quor.1.md), taken into the tool at
// build time: `quor help` prints its command entries.
#pragma once

extern const char *const kManSource;
