// The line on standard error that shows how far a batch has come, where
// standard error is a terminal: "qmxtrap: 120/500 trap files, 38.2 files/s",
// written over itself, at most ten times a second. Elsewhere it writes
// nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/output_stream.h"

namespace qmx {

class ProgressLine {
public:
    ProgressLine(OutputStream& standard_error, bool shown, std::size_t total);

    // `done` files have ended; `force` writes even within a tenth of a second.
    void update(std::size_t done, bool force = false);
    // Takes the line away, so that other lines may be written.
    void clear();
    // The last state, then a line end: the line stays.
    void finish(std::size_t done);

private:
    OutputStream& out_;
    bool shown_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::size_t width_ = 0;  // of the line on the terminal now
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace qmx
