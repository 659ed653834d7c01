// Where a run writes: standard output, and standard error for the tool's own
// lines ("qmxtrap: ..."), each written at once so that it reaches a
// terminal or a log before anything that follows.
#pragma once

#include <string>

#include "platform/output_stream.h"

namespace qmx {

struct Console {
    OutputStream& out;
    OutputStream& errors;
    void say(const std::string& text) const {
        errors.write("qmxtrap: " + text + "\n");
        errors.flush();
    }
};

}  // namespace qmx
