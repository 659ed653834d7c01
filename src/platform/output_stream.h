// A buffered output stream: the report sink and standard output. Text goes
// into a large buffer and reaches the file descriptor in big writes; a failed
// write is remembered and ends nothing by itself, so the caller decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <memory>

namespace qmx {

// The formats are C99's everywhere: with mingw-w64, the C++ library sets
// __USE_MINGW_ANSI_STDIO, so vsnprintf is its own C99 one (with %zu and
// %llu), not the C run-time's, and the checks must say so.
#if defined(__MINGW32__)
#define QMX_PRINTF_STYLE gnu_printf
#else
#define QMX_PRINTF_STYLE printf
#endif

class OutputStream {
public:
    // Writes to `descriptor`; `owns` closes it in close().
    OutputStream(int descriptor, bool owns);
    // Collects everything written into `capture` (in-process runs, tests).
    explicit OutputStream(std::string& capture);
    // Keeps the first `limit` bytes written in `capture` and takes the rest
    // without keeping it (a page that shows the start of a long report);
    // written() counts them all.
    OutputStream(std::string& capture, std::size_t limit);
    // Takes everything and keeps nothing: for text that a run leaves out.
    struct Discarding {};
    explicit OutputStream(Discarding);
    ~OutputStream();

    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    void write(std::string_view text);
    void put(char c);
    void printf(const char* format, ...) __attribute__((format(QMX_PRINTF_STYLE, 2, 3)));

    // Room for at least `size` bytes at the end of the buffer; the caller
    // fills some of it and hands the count to commit().
    char* reserve(std::size_t size);
    void commit(std::size_t size) { used_ += size; }

    bool flush();
    // Flushes and closes; later writes are dropped. Returns false when any
    // write, the flush or the close failed.
    bool close();

    // Marks the stream as failed from the start (its file could not be used).
    void mark_failed(int error) {
        failed_ = true;
        error_ = error;
    }

    bool failed() const { return failed_; }
    // The descriptor written to; -1 for a captured or discarding stream.
    int descriptor() const { return capture_ != nullptr || discarding_ ? -1 : descriptor_; }
    int error_code() const { return error_; }
    // The bytes written to the stream so far (those still in its buffer, and
    // those a capture did not keep, included); not those after it failed.
    std::uint64_t written() const { return sent_ + used_; }

private:
    void drain();
    void grow(std::size_t size);
    std::size_t buffer_limit() const;
    void send(const char* data, std::size_t size);

    static constexpr std::size_t BUFFER_SIZE = 1 << 20;
    static constexpr std::size_t MEMORY_BUFFER_SIZE = 1 << 14;
    static constexpr std::size_t FIRST_BUFFER_SIZE = 1 << 12;

    std::unique_ptr<char[]> buffer_;  // allocated at the first write
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    int descriptor_ = -1;
    bool owns_ = false;
    std::string* capture_ = nullptr;
    std::size_t capture_limit_ = SIZE_MAX;
    std::uint64_t sent_ = 0;  // bytes sent on from the buffer, kept or not
    bool discarding_ = false;
    bool closed_ = false;
    bool failed_ = false;
    int error_ = 0;
};

}  // namespace qmx
