// Dates through localtime_r/gmtime_r and strftime.
#include "rux/date.h"

#include <string_view>

std::string ruxFormatDate(const char *format, time_t when, bool utc) {
    if (!format) format = "%Y-%m-%d %H:%M:%S";
    if (!*format) return std::string();
    struct tm parts {};
    if (!(utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts))) return std::string();
    // strftime gives 0 both for "too small" and for an empty result (as "%p"
    // may be), so the buffer grows a few times and then gives up.
    std::string out(64 + 4 * std::string_view(format).size(), '\0');
    for (int attempt = 0; attempt < 4; attempt++, out.resize(out.size() * 4)) {
        size_t n = strftime(out.data(), out.size(), format, &parts);
        if (n > 0) {
            out.resize(n);
            return out;
        }
    }
    return std::string();
}

std::string ruxGetDate(const char *format) {
    return ruxFormatDate(format, time(nullptr));
}
