// The file system's times as the build and the development loop's watch see
// them: when a file was last modified, and the time a file changed now would
// be stamped with. Behind one interface, so that what they decide from those
// times is tested against a clock the test sets, without sleeping or waiting
// for the file system's clock to move on.
#pragma once

#include <cstdint>
#include <string>

class RuxFileClock {
  public:
    virtual ~RuxFileClock() = default;
    /// Modification time of the file in nanoseconds, or -1 when it is missing.
    virtual int64_t modified(const std::string &path) = 0;
    /// The time a file changed now in the directory `dir` would be stamped
    /// with by its file system, in nanoseconds.
    virtual int64_t now(const std::string &dir) = 0;
};

/// The real file system's times.
RuxFileClock &ruxSystemFileClock();

/// The file system's clock now, as it stamps a file changed in `dir`.
int64_t ruxFileSystemNow(const std::string &dir);
