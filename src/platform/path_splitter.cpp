/*
 * Cuts a path from left to right into views of the caller's text, which must outlive the result.
 */
#include "platform/path_splitter.h"

namespace qmx {

PathParts split_path(std::string_view path) {
    PathParts parts;
    if (path.size() >= 2 && path[1] == ':') {
        parts.drive = path.substr(0, 2);
        path.remove_prefix(2);
    }
    const std::size_t last_separator = path.find_last_of("\\/");
    if (last_separator != std::string_view::npos) {
        parts.directory = path.substr(0, last_separator + 1);
        path.remove_prefix(last_separator + 1);
    }
    // The directory is already gone, so a dot in a folder name cannot match: "a.b\c" has no
    // extension.
    const std::size_t last_dot = path.rfind('.');
    if (last_dot != std::string_view::npos) {
        parts.extension = path.substr(last_dot);
        path = path.substr(0, last_dot);
    }
    parts.file_name = path;
    return parts;
}

}  // namespace qmx
