#include <string>
#include <string_view>

#include "platform/output_file_calls.h"

namespace qmx {

namespace {

// The longest name of a file in a directory on the file systems the tool
// writes to (ext4, tmpfs, NTFS, FAT with long names).
constexpr std::size_t NAME_LIMIT = 255;
constexpr std::string_view TEMPORARY_MARK = ".qmxtrap-";

}  // namespace

std::string temporary_stem(std::string_view native_target, std::size_t suffix_length) {
    const std::size_t separator = native_target.find_last_of("/\\");
    const std::size_t name_start = separator == std::string_view::npos ? 0 : separator + 1;
    const std::size_t name_length = native_target.size() - name_start;
    if (name_length + TEMPORARY_MARK.size() + suffix_length <= NAME_LIMIT) {
        return std::string(native_target) + std::string(TEMPORARY_MARK);
    }
    return std::string(native_target.substr(0, name_start)) + std::string(TEMPORARY_MARK);
}

}  // namespace qmx
