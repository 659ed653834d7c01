// Runs report sections in-process over a built trap file, with the report
// sink and standard output captured as text.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "report/section_state.h"
#include "platform/file_closer.h"
#include "platform/output_stream.h"
#include "trap_builder.h"
#include "trapfile/trap_reader.h"

namespace qmx::testing {

class SectionHarness {
public:
    // `separate_report`: the report sink is a stream of its own rather than
    // standard output.
    explicit SectionHarness(const Bytes& trap_bytes, bool separate_report = true)
        : file_(std::tmpfile()),
          out_stream_(out_),
          report_stream_(report_),
          reader_(open(trap_bytes), trap_bytes.size()),
          state_(reader_, out_stream_, separate_report ? report_stream_ : out_stream_) {}

    RunState& state() { return state_; }
    TrapReader& reader() { return reader_; }

    // Reads the next header into the state, as the record loop does.
    bool next_record() {
        state_.extra_frame_address = 0;
        return reader_.read_trap_header(state_.header);
    }

    const std::string& standard_output() {
        out_stream_.flush();
        return out_;
    }
    const std::string& report() {
        report_stream_.flush();
        return report_;
    }

private:
    std::FILE* open(const Bytes& bytes) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file_.get());
        std::rewind(file_.get());
        return file_.get();
    }

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string out_;
    std::string report_;
    OutputStream out_stream_;
    OutputStream report_stream_;
    TrapReader reader_;
    RunState state_;
};

}  // namespace qmx::testing
