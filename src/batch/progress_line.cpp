/*
 * Draws a progress line over itself by starting each one with "\r". width_ ties the methods
 * together: it is the number of columns to cover, and zero means that no line is on the terminal.
 */
#include "batch/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace qmx {

ProgressLine::ProgressLine(OutputStream& standard_error, bool shown, std::size_t total)
    : out_(standard_error), shown_(shown), total_(total), start_(std::chrono::steady_clock::now()), last_(start_) {}

void ProgressLine::update(std::size_t done, bool force) {
    done_ = done;
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // With no line showing, as at the start or after clear(), it is drawn at once, however recent
    // the last one was.
    if (!force && width_ > 0 && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    char line[128];
    const int length = std::snprintf(line, sizeof line, "qmxtrap: %zu/%zu trap files, %.1f files/s", done, total_,
                                     seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    std::string text = "\r" + std::string(line, static_cast<std::size_t>(std::max(length, 0)));
    // Blanks over what is left of a longer line before.
    if (text.size() - 1 < width_) text.append(width_ - (text.size() - 1), ' ');
    // The leading "\r" takes no column, hence the 1 taken off. Going from 45 characters to 43 adds
    // two blanks and keeps the width at 45.
    width_ = std::max(width_, text.size() - 1);
    out_.write(text);
    out_.flush();
}

void ProgressLine::clear() {
    if (!shown_ || width_ == 0) return;
    // The second "\r" brings the cursor back, so that the next text starts in the first column.
    out_.write("\r" + std::string(width_, ' ') + "\r");
    out_.flush();
    width_ = 0;
}

void ProgressLine::finish(std::size_t done) {
    if (!shown_) return;
    update(done, true);
    out_.write("\n");
    out_.flush();
    width_ = 0;
}

}  // namespace qmx
