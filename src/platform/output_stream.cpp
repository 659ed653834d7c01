#include "platform/output_stream.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <new>

#include "platform/output_files.h"

namespace qmx {

OutputStream::OutputStream(int descriptor, bool owns) : descriptor_(descriptor), owns_(owns) {}

OutputStream::OutputStream(std::string& capture) : capture_(&capture) {}

OutputStream::OutputStream(Discarding) : discarding_(true) {}

OutputStream::~OutputStream() { close(); }

// The buffer only saves calls: when memory is short a smaller one does, down
// to the piece being written, so that a message still gets out.
void OutputStream::grow(std::size_t size) {
    for (std::size_t capacity = std::max(size, BUFFER_SIZE);; capacity = std::max(size, capacity / 16)) {
        try {
            buffer_ = std::make_unique_for_overwrite<char[]>(capacity);
            capacity_ = capacity;
            return;
        } catch (const std::bad_alloc&) {
            buffer_.reset();
            capacity_ = 0;
            if (capacity == size) throw;
        }
    }
}

char* OutputStream::reserve(std::size_t size) {
    if (capacity_ - used_ < size) {
        drain();
        if (capacity_ < size) grow(size);
    }
    return buffer_.get() + used_;
}

void OutputStream::write(std::string_view text) {
    if (text.empty()) return;
    if (text.size() >= BUFFER_SIZE) {
        drain();
        send(text.data(), text.size());
        return;
    }
    std::memcpy(reserve(text.size()), text.data(), text.size());
    used_ += text.size();
}

void OutputStream::put(char c) {
    *reserve(1) = c;
    ++used_;
}

void OutputStream::printf(const char* format, ...) {
    char local[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof local) {
        write(std::string_view(local, static_cast<std::size_t>(length)));
    } else {
        std::string large(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(large.data(), large.size(), format, again);
        write(std::string_view(large.data(), static_cast<std::size_t>(length)));
    }
    va_end(again);
}

void OutputStream::send(const char* data, std::size_t size) {
    if (closed_ || failed_ || discarding_) return;
    if (capture_ != nullptr) {
        capture_->append(data, size);
        return;
    }
    while (size > 0) {
        const long long written = write_descriptor(descriptor_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            error_ = errno;
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void OutputStream::drain() {
    if (used_ == 0) return;
    send(buffer_.get(), used_);
    used_ = 0;
}

bool OutputStream::flush() {
    drain();
    return !failed_;
}

bool OutputStream::close() {
    if (closed_) return !failed_;
    drain();
    closed_ = true;
    if (owns_ && descriptor_ >= 0) {
        if (const int error = close_descriptor(descriptor_); error != 0 && !failed_) {
            failed_ = true;
            error_ = error;
        }
        descriptor_ = -1;
    }
    return !failed_;
}

}  // namespace qmx
