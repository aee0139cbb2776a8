// Dates of the runtime: the current or a given time as text, through
// strftime formats ("%Y%m%d%H%M%S" gives a 14-digit stamp).
#pragma once

#include <ctime>
#include <string>

/// The local time now in `format`; a null format gives "%Y-%m-%d %H:%M:%S".
std::string ruxGetDate(const char *format);

/// `when` in `format`, as local time or, with `utc`, as UTC.
std::string ruxFormatDate(const char *format, time_t when, bool utc = false);
