// A built trap file in a temporary file, read through a TrapReader, for
// tests that run the analysis in-process.
#pragma once

#include <cstdio>
#include <memory>

#include "platform/file_closer.h"
#include "trap_builder.h"
#include "trapfile/trap_reader.h"

namespace qmx::testing {

class BuiltTrapFile {
public:
    explicit BuiltTrapFile(const Bytes& bytes) : file_(std::tmpfile()), reader_(write(bytes), bytes.size()) {}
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
