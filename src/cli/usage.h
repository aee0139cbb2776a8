// The usage text, followed by the list of locally cached template packages.
#pragma once

/// Writes the usage (and the local package list when it is known) to
/// standard error and sets the error flag.
void showUsage();
