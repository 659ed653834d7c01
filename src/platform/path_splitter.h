// Splitting a path the way the Windows runtime's path splitter does: an
// optional drive ("C:"), the directory up to the last backslash or slash,
// the file name up to its last dot, and the extension from that dot on.
#pragma once

#include <string_view>

namespace qmx {

struct PathParts {
    std::string_view drive;      // "C:" or empty
    std::string_view directory;  // up to and including the last separator
    std::string_view file_name;  // without the extension
    std::string_view extension;  // from the last dot of the file-name part on
};

PathParts split_path(std::string_view path);

}  // namespace qmx
