// The form inputs a record's columns get: a date column a date picker (a
// date and time picker once its value holds a time), a datetime column
// always a date and time picker, and a refused value plain text.
#include <gtest/gtest.h>

#include "quor/request.h"

namespace {

std::string input(int type, const char *value, const char *error = nullptr) {
    QuorRequest rq;
    QelColumnInfo column{"starts", type, 0};
    quorWriteInput(&rq, &column, value, error);
    return rq.body;
}

TEST(FormFields, DateAndTimeColumnsGetTheirPickers) {
    struct Case {
        int type;
        const char *value;
        const char *error;
        std::string wanted;
    } cases[] = {
        {QEL_TYPE_DATE, "", nullptr, "<input type=\"date\" "},
        {QEL_TYPE_DATE, "2026-01-02 10:30:00", nullptr, "<input type=\"datetime-local\" step=\"1\" "},
        {QEL_TYPE_DATETIME, "", nullptr, "<input type=\"datetime-local\" step=\"1\" "},
        {QEL_TYPE_DATETIME, "2026-01-02 10:30:00", nullptr, "value=\"2026-01-02T10:30:00\">"},
        {QEL_TYPE_DATETIME, "soon", "must be a date and time", "<input type=\"text\" "},
    };
    for (const Case &c : cases) {
        std::string html = input(c.type, c.value, c.error);
        EXPECT_NE(html.find(c.wanted), std::string::npos) << c.type << " " << c.value << "\n" << html;
    }
    EXPECT_NE(input(QEL_TYPE_DATETIME, "").find("data-type=\"datetime\""), std::string::npos);
}

TEST(FormFields, DatetimeValuesAreChecked) {
    EXPECT_EQ(qelParseTypeString("datetime"), QEL_TYPE_DATETIME);
    EXPECT_STREQ(qelGetTypeString(QEL_TYPE_DATETIME), "datetime");
    EXPECT_EQ(qelCheckValue(QEL_TYPE_DATETIME, "2026-01-02T10:30"), nullptr);
    EXPECT_EQ(qelCheckValue(QEL_TYPE_DATETIME, "2026-01-02"), nullptr);
    EXPECT_STREQ(qelCheckValue(QEL_TYPE_DATETIME, "tomorrow"), "must be a date and time (YYYY-MM-DDTHH:MM)");
}

}  // namespace
