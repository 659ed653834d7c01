// Closes a C stream that a std::unique_ptr owns:
// std::unique_ptr<std::FILE, FileCloser>.
#pragma once

#include <cstdio>

namespace qmx {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace qmx
