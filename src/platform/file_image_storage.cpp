// The parts of FileImage that are the same on every platform.
#include "platform/file_image_storage.h"

#include <vector>

namespace qmx {

namespace {

struct VectorStorage final : FileImage::Storage {
    explicit VectorStorage(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}
    std::vector<std::uint8_t> bytes;
};

}  // namespace

FileImage::FileImage() = default;

FileImage::FileImage(std::vector<std::uint8_t> bytes) {
    auto storage = std::make_unique<VectorStorage>(std::move(bytes));
    // The view must point into the vector's final home, so it is taken once the bytes are in the
    // holder and before `storage` is moved from. Moving the pointer leaves the vector in place.
    bytes_ = storage->bytes;
    storage_ = std::move(storage);
}

FileImage::FileImage(std::unique_ptr<Storage> storage, std::span<const std::uint8_t> bytes)
    : storage_(std::move(storage)), bytes_(bytes) {}

// Moving a span only copies it, so the source's view is emptied explicitly; otherwise it would
// still show bytes it no longer owns.
FileImage::FileImage(FileImage&& other) noexcept
    : storage_(std::move(other.storage_)), bytes_(std::exchange(other.bytes_, {})) {}

FileImage& FileImage::operator=(FileImage&& other) noexcept {
    storage_ = std::move(other.storage_);
    bytes_ = std::exchange(other.bytes_, {});
    return *this;
}

FileImage::~FileImage() = default;

bool FileImage::is_mapping() const { return storage_ != nullptr && storage_->is_mapping(); }

}  // namespace qmx
