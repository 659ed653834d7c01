// A built trap file in a temporary file, read through a TrapReader as the
// driver opens it, for tests that read or analyse it in-process.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>

#include "platform/file_closer.h"
#include "trap_builder.h"
#include "trapfile/trap_reader.h"

namespace qmx::testing {

class BuiltTrapFile {
public:
    // Without `size_known` the reader is not told the file's size, as for a
    // pipe, and cannot check counts against it before allocating.
    explicit BuiltTrapFile(const Bytes& bytes, bool size_known = true)
        : file_(std::tmpfile()),
          reader_(write(bytes), size_known ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt) {}
    TrapReader& reader() { return reader_; }

private:
    std::FILE* write(const Bytes& bytes) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file_.get());
        std::rewind(file_.get());
        return file_.get();
    }

    std::unique_ptr<std::FILE, FileCloser> file_;
    TrapReader reader_;
};

}  // namespace qmx::testing
