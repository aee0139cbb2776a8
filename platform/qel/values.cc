// Whether a text fits a column type: the check that forms run on what a
// user typed before it reaches the database, so the reason can be shown
// beside the field instead of storing a value the type cannot hold.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "quor.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isDigit(c)) return false;
    }
    return true;
}

// An optional sign and digits, within 64 bits.
bool isWholeNumber(const char *text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    if (!allDigits(digits)) return false;
    errno = 0;
    char *end = nullptr;
    std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// A finite decimal number: digits with an optional sign, point and exponent
// (no hexadecimal, no "inf" or "nan", no blanks).
bool isDecimal(const char *text) {
    std::string_view s = text;
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
    size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) i++, digits++;
    if (i < s.size() && s[i] == '.') {
        i++;
        while (i < s.size() && isDigit(s[i])) i++, digits++;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
        if (i >= s.size() || !isDigit(s[i])) return false;
        while (i < s.size() && isDigit(s[i])) i++;
    }
    return i == s.size() && std::isfinite(std::strtod(text, nullptr));
}

int number(std::string_view text) {
    int n = 0;
    for (char c : text) n = n * 10 + (c - '0');
    return n;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// "YYYY-MM-DD" naming a day of the calendar.
bool isCalendarDay(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    std::string_view year = text.substr(0, 4), month = text.substr(5, 2), day = text.substr(8, 2);
    if (!allDigits(year) || !allDigits(month) || !allDigits(day)) return false;
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int m = number(month), d = number(day);
    if (m < 1 || m > 12 || d < 1) return false;
    int last = DAYS[m - 1] + (m == 2 && isLeapYear(number(year)) ? 1 : 0);
    return d <= last;
}

// "HH:MM" or "HH:MM:SS" of a 24-hour clock.
bool isClockTime(std::string_view text) {
    if (text.size() != 5 && text.size() != 8) return false;
    auto part = [&](size_t at, int top) {
        std::string_view two = text.substr(at, 2);
        return allDigits(two) && number(two) <= top;
    };
    if (text[2] != ':' || !part(0, 23) || !part(3, 59)) return false;
    return text.size() == 5 || (text[5] == ':' && part(6, 59));
}

bool isDate(std::string_view text) {
    if (text.size() == 10) return isCalendarDay(text);
    if (text.size() < 11 || (text[10] != 'T' && text[10] != ' ')) return false;
    return isCalendarDay(text.substr(0, 10)) && isClockTime(text.substr(11));
}

}  // namespace

extern "C" const char *qelCheckValue(int type, const char *value) {
    if (!value || !*value) return nullptr;
    std::string_view text = value;
    switch (type) {
        case QEL_TYPE_INT:
            return isWholeNumber(value) ? nullptr : "must be a whole number";
        case QEL_TYPE_FLOAT:
            return isDecimal(value) ? nullptr : "must be a number";
        case QEL_TYPE_BOOL:
            return text == "0" || text == "1" || text == "true" || text == "false"
                       ? nullptr
                       : "must be true or false";
        case QEL_TYPE_DATE:
            return isDate(text) ? nullptr : "must be a date (YYYY-MM-DD)";
        case QEL_TYPE_DATETIME:
            return isDate(text) ? nullptr : "must be a date and time (YYYY-MM-DDTHH:MM)";
        default:
            return nullptr;
    }
}
