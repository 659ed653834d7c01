#include "platform/output_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "platform/output_file_calls.h"

namespace qmx {

OutputStream::OutputStream(int descriptor, bool owns) : descriptor_(descriptor), owns_(owns) {}

OutputStream::OutputStream(std::string& capture) : capture_(&capture) {}

OutputStream::OutputStream(std::string& capture, std::size_t limit) : capture_(&capture), capture_limit_(limit) {}

OutputStream::OutputStream(Discarding) : discarding_(true) {}

OutputStream::~OutputStream() { close(); }

// The buffer is full when it holds BUFFER_SIZE bytes (MEMORY_BUFFER_SIZE for
// a stream that makes no system call, captured or discarding: a large
// buffer gains nothing there, and in-process runs, the tests, the fuzz
// target, a batch's standard errors, make many of them). Its memory starts
// small and doubles as text comes, without writing anything before the
// buffer is full: a short report takes a few KiB, and the writes are the
// same as with the whole buffer at once. The buffer only saves calls: when
// memory is short a smaller one does, down to the piece being written (what
// the buffer holds is written out first), so that a message still gets out.
std::size_t OutputStream::buffer_limit() const { return descriptor() < 0 ? MEMORY_BUFFER_SIZE : BUFFER_SIZE; }

void OutputStream::grow(std::size_t size) {
    const std::size_t doubled = std::min(capacity_ == 0 ? FIRST_BUFFER_SIZE : capacity_ * 2, buffer_limit());
    for (std::size_t capacity = std::max(used_ + size, doubled);; capacity = std::max(used_ + size, capacity / 16)) {
        try {
            std::unique_ptr<char[]> larger = std::make_unique_for_overwrite<char[]>(capacity);
            if (used_ > 0) std::memcpy(larger.get(), buffer_.get(), used_);
            buffer_ = std::move(larger);
            capacity_ = capacity;
            return;
        } catch (const std::bad_alloc&) {
            if (used_ > 0 && capacity == used_ + size) {
                drain();
                if (capacity_ >= size) return;
                continue;
            }
            if (used_ == 0) {
                buffer_.reset();
                capacity_ = 0;
            }
            if (capacity == used_ + size) throw;
        }
    }
}

char* OutputStream::reserve(std::size_t size) {
    if (capacity_ - used_ < size) {
        if (used_ + size > buffer_limit()) drain();
        if (capacity_ - used_ < size) grow(size);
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
    sent_ += size;
    if (capture_ != nullptr) {
        if (capture_->size() < capture_limit_)
            capture_->append(data, std::min(size, capture_limit_ - capture_->size()));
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
