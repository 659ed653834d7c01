#include "symbols/symbol_image_source.h"

#include <limits>
#include <new>
#include <utility>

namespace qmx {

namespace {

class FileImageSource final : public SymbolImageSource {
public:
    ImageLoad load(const FoundSymbolFile& found) const override {
        ImageLoad result;
        const std::uint64_t size = reported_file_size(found.file);
        result.reported_size = static_cast<std::uint32_t>(size);
        if (size > std::numeric_limits<std::uint32_t>::max()) {
            result.failure = FileFailure{FileFailureStage::memory, 0, false};
            return result;
        }
        std::optional<FileImage> bytes = map_or_read_file(found.file, size, result.failure);
        if (!bytes) return result;
        try {
            result.image = std::make_shared<const SymbolImage>(std::move(*bytes), found.expected_anchor);
        } catch (const std::bad_alloc&) {
            // No room for the index: as for a buffer that cannot be had.
            result.failure = FileFailure{FileFailureStage::memory, 0, false};
        }
        return result;
    }
};

}  // namespace

const SymbolImageSource& file_image_source() {
    static const FileImageSource source;
    return source;
}

}  // namespace qmx
