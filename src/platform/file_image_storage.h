// What holds the bytes of a FileImage, for the platform's code that makes
// images: the base of every kind of holder, and the holder of a buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/file_image.h"

namespace qmx {

struct FileImage::Storage {
    virtual ~Storage() = default;
    virtual bool is_mapping() const { return false; }
};

// A buffer the file was read into.
struct BufferStorage final : FileImage::Storage {
    explicit BufferStorage(std::unique_ptr<std::uint8_t[]> bytes) : bytes(std::move(bytes)) {}
    std::unique_ptr<std::uint8_t[]> bytes;
};

}  // namespace qmx
