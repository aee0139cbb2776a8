// What a build prints, in the order of its sources whatever the number of
// jobs: the lines of the source that a one-job build would be printing now
// go out at once; those of later sources are held until every earlier
// source is done, so each source's progress lines and its compiler's output
// stay together and the whole reads as a one-job build.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class OrderedOutput {
  public:
    OrderedOutput() = default;
    ~OrderedOutput();
    OrderedOutput(const OrderedOutput &) = delete;
    OrderedOutput &operator=(const OrderedOutput &) = delete;

    /// Text (whole lines) of the source at `order` for `stream`.
    void add(size_t order, FILE *stream, std::string text);
    /// The source at `order` prints nothing more.
    void done(size_t order);
    /// A failure at `order` ends the build there: what later sources print is
    /// never shown, as a one-job build would not have reached them.
    void cutAfter(size_t order);
    /// Prints whatever is held, in order (the build has ended).
    void flush();

  private:
    struct Held {
        std::vector<std::pair<FILE *, std::string>> chunks;
        bool done = false;
    };
    void advance();
    size_t next_ = 0;  // the source whose lines go out as they come
    size_t cut_ = static_cast<size_t>(-1);
    std::map<size_t, Held> held_;
};
