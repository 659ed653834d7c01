/*
 * Turns an opened symbol file into an indexed image: the size is checked, the bytes are mapped or
 * read, then indexed, and a step that fails ends the load without an image.
 */
#include "symbols/symbol_image_source.h"

#include <limits>
#include <new>
#include <utility>

namespace qmx {

namespace {

class FileImageSource final : public SymbolImageSource {
public:
    explicit FileImageSource(ImageReading reading) : reading_(reading) {}

    ImageLoad load(const FoundSymbolFile& found) const override {
        ImageLoad result;
        const std::uint64_t size = reported_file_size(found.file);
        // Set before the size check, so that a refused file still reports its low 32 bits: 4 GiB +
        // 5 bytes gives 5.
        result.reported_size = static_cast<std::uint32_t>(size);
        if (size > std::numeric_limits<std::uint32_t>::max()) {
            result.failure = FileFailure{FileFailureStage::memory, 0, false};
            return result;
        }
        const ImageReading reading = found.replaced_whole ? replaced_whole_reading() : reading_;
        std::optional<FileImage> bytes = map_or_read_file(found.file, size, result.failure, reading);
        if (!bytes) return result;
        try {
            // The bytes move into the image, which then owns them. Only bad_alloc becomes a
            // failure here; another exception would reach the caller.
            result.image = std::make_shared<const SymbolImage>(std::move(*bytes), found.expected_anchor);
        } catch (const std::bad_alloc&) {
            // No room for the index: as for a buffer that cannot be had.
            result.failure = FileFailure{FileFailureStage::memory, 0, false};
        }
        return result;
    }

private:
    ImageReading reading_;
};

}  // namespace

const SymbolImageSource& file_image_source(ImageReading reading) {
    static const FileImageSource mapping(ImageReading::map);
    static const FileImageSource reading_whole(ImageReading::read_into_memory);
    return reading == ImageReading::map ? mapping : reading_whole;
}

}  // namespace qmx
