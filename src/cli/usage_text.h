// The usage text of the command line.
#pragma once

extern const char *const kUsageText;
