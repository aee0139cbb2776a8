// Where the development error page looks: the first error's "file:line" in
// a compiler's output (gcc with or without a column, tcc, a fatal error
// after notes and warnings), or a template's own "file:line: " message.
#include <gtest/gtest.h>

#include "quor/handler_errors.h"

namespace {

struct PlaceCase {
    const char *message;
    const char *file;
    int line;
};

TEST(ErrorPlace, TheFirstErrorOrTheTemplatesPlace) {
    const PlaceCase cases[] = {
        {"cache/view_ab.c:12:5: error: 'x' undeclared", "cache/view_ab.c", 12},
        {"post.c:7: error: ';' expected", "post.c", 7},
        {"post.c:1:10: fatal error: nope.h: No such file or directory", "post.c", 1},
        // Notes and warnings come first; the error is on a later line.
        {"post.c: In function 'f':\npost.c:3:1: warning: unused\npost.c:9:2: error: bad\n", "post.c", 9},
        {"Cannot build /app/dist/a.quor, error dist/a.quor:3: unclosed <%", "dist/a.quor", 3},
        // The last ", error " of the line is the one the place follows.
        {"Cannot build /app/x, error y/a.quor, error dist/a.quor:4: bad tag", "dist/a.quor", 4},
        {"dist/a.quor:5: unclosed <%", "dist/a.quor", 5},
        // No place: a warning only, a line without its number, a place
        // named after the first line of a template message.
        {"post.c:3:1: warning: unused", "", 0},
        {"post.c:: error: odd", "", 0},
        {"Cannot link\ndist/a.quor:5: unclosed", "", 0},
        {":3: error: no file", "", 0},
        {"", "", 0},
    };
    for (const PlaceCase &c : cases) {
        QuorErrorPlace place = quorFindErrorPlace(c.message);
        EXPECT_EQ(place.file, c.file) << c.message;
        EXPECT_EQ(place.line, c.line) << c.message;
    }
}

}  // namespace
