// Chunked body decoding, one byte of framing at a time and the data in runs.
#include "http/chunked_body.h"

#include <algorithm>

namespace {

// Longest chunk-size line (size and extensions) and all trailers together.
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxTrailers = 16 * 1024;

// Gives 0 to 15, or -1 for a character that is no hex digit; feed tells digits from delimiters by
// the sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The unsigned parameter keeps bytes from 0x80 up out of the control range; as negative chars they
// would compare below 0x20.
bool isControl(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

}  // namespace

// All progress lives in members, so a call may end inside a size line, a CR LF pair or a chunk and
// the next resumes there. Bad and TooLarge return without writing `*used`.
HttpChunkedDecoder::Result HttpChunkedDecoder::feed(std::string_view data, size_t *used,
                                                    std::string *out) {
    size_t i = 0;
    while (i < data.size()) {
        char c = data[i];
        switch (state_) {
            case State::Size: {
                if (++lineBytes_ > kMaxLine) return Result::Bad;
                int digit = hexValue(c);
                if (digit >= 0 && !blankAfterSize_) {
                    sawDigit_ = true;
                    // Leading zeros are not counted, so "0001a" has two digits. Sixteen digits
                    // fill the 64 bits; a seventeenth is refused before the shift could drop the
                    // top ones.
                    if (remaining_ != 0 || digit != 0) digits_++;
                    if (digits_ > 16) return Result::TooLarge;
                    // For "1a" this gives 1, then 1 * 16 + 10 = 26.
                    remaining_ = remaining_ << 4 | static_cast<uint64_t>(digit);
                } else if (!sawDigit_) {
                    return Result::Bad;
                } else if (c == ' ' || c == '\t') {
                    blankAfterSize_ = true;  // blanks may stand before an extension only
                } else if (c == ';') {
                    state_ = State::Extension;
                } else if (c == '\r' && !blankAfterSize_) {
                    state_ = State::SizeEnd;
                } else {
                    return Result::Bad;
                }
                i++;
                break;
            }
            case State::Extension:
                if (++lineBytes_ > kMaxLine) return Result::Bad;
                if (c == '\r') {
                    state_ = State::SizeEnd;
                } else if (isControl(static_cast<unsigned char>(c))) {
                    return Result::Bad;
                }
                i++;
                break;
            case State::SizeEnd:
                if (c != '\n') return Result::Bad;
                i++;
                lineBytes_ = 0;
                // A size of zero is the last chunk: no data follows it, only trailers.
                if (remaining_ == 0) {
                    state_ = State::Trailer;
                    break;
                }
                // The first comparison catches sizes that would wrap the sum: with a limit of
                // 1000, 10 bytes taken and a size of 2^64 - 1, the sum alone would come to 9. The
                // whole chunk is counted here, before its data arrives.
                if (remaining_ > maxBody_ || total_ + remaining_ > maxBody_) return Result::TooLarge;
                total_ += remaining_;
                state_ = State::Data;
                break;
            case State::Data: {
                // Both bounds are at least 1 here, so each pass moves on.
                size_t run = static_cast<size_t>(std::min<uint64_t>(remaining_, data.size() - i));
                out->append(data.data() + i, run);
                i += run;
                remaining_ -= run;
                if (remaining_ == 0) state_ = State::DataCr;
                break;
            }
            case State::DataCr:
                if (c != '\r') return Result::Bad;
                state_ = State::DataLf;
                i++;
                break;
            case State::DataLf:
                if (c != '\n') return Result::Bad;
                state_ = State::Size;
                // The other per-line values are already zero: `remaining_` was drained by the
                // data, `lineBytes_` cleared at the end of the size line.
                sawDigit_ = blankAfterSize_ = false;
                digits_ = 0;
                i++;
                break;
            case State::Trailer:
                // A trailer field line, or the empty line that ends the body.
                if (++trailerBytes_ > kMaxTrailers) return Result::Bad;
                if (c == '\r') {
                    state_ = State::TrailerEnd;
                } else if (c == '\n' || c == '\0' ||
                           (lineBytes_ == 0 && (c == ' ' || c == '\t'))) {
                    return Result::Bad;
                } else {
                    // Trailer text is checked and counted but not kept. A count still at zero when
                    // the CR comes marks the empty line.
                    lineBytes_++;
                }
                i++;
                break;
            case State::TrailerEnd:
                if (c != '\n') return Result::Bad;
                i++;
                // Bytes after this LF are not the body's; `*used` leaves them to the caller.
                if (lineBytes_ == 0) {
                    state_ = State::Done;
                    *used = i;
                    return Result::Done;
                }
                lineBytes_ = 0;
                state_ = State::Trailer;
                break;
            // Once the body has ended, further calls take nothing.
            case State::Done:
                *used = i;
                return Result::Done;
        }
    }
    *used = i;
    return state_ == State::Done ? Result::Done : Result::More;
}
