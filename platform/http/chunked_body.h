// The decoder of a chunked request body: fed the bytes as they arrive, in
// pieces of any size, it hands out the data and says when the body ends, or
// why it is refused (a malformed or over-long chunk line, bare LF, a size
// past 64 bits or past the body limit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class HttpChunkedDecoder {
  public:
    enum class Result {
        More,      // every byte given was taken; the body goes on
        Done,      // the body ended; `*used` says where
        Bad,       // malformed: 400
        TooLarge,  // past the body limit, or a size past 64 bits: 413
    };

    explicit HttpChunkedDecoder(uint64_t maxBody) : maxBody_(maxBody) {}

    /// Takes bytes of `data`, appending the body's data to `*out`; `*used`
    /// is how many were taken (all of them unless the body ended).
    Result feed(std::string_view data, size_t *used, std::string *out);

  private:
    enum class State { Size, Extension, SizeEnd, Data, DataCr, DataLf, Trailer, TrailerEnd, Done };

    State state_ = State::Size;
    uint64_t maxBody_;
    uint64_t total_ = 0;      // data bytes so far
    uint64_t remaining_ = 0;  // of the current chunk
    size_t lineBytes_ = 0;    // of the current size or trailer line
    size_t trailerBytes_ = 0;
    int digits_ = 0;          // significant hex digits of the size
    bool sawDigit_ = false;
    bool blankAfterSize_ = false;
};
