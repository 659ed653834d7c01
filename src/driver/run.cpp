#include "driver/run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/record_loop.h"
#include "driver/run_state.h"
#include "driver/symbol_directory.h"
#include "platform/file_access.h"

namespace qmx {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool names_trp_file(const std::string& path) {
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".TRP") == 0;
}

void say_report_not_written(const std::string& path, int error) {
    std::fprintf(stderr, "qmxtrap: the report could not be written whole to %s: %s\n", path.c_str(),
                 std::strerror(error));
}

void say_standard_output_not_written(int error) {
    std::fprintf(stderr, "qmxtrap: standard output could not be written whole: %s\n", std::strerror(error));
}

// Every end of a run passes here: the streams are flushed, and a report that
// did not reach its file whole turns the status into the write-failure one.
int end_run(int status, OutputStream& standard_output, OutputStream* report_file,
            const std::optional<std::string>& output_path) {
    if (report_file != nullptr && !report_file->close()) {
        say_report_not_written(*output_path, report_file->error_code());
        status = EXIT_WRITE_FAILURE;
    }
    if (!standard_output.flush()) {
        say_standard_output_not_written(standard_output.error_code());
        status = EXIT_WRITE_FAILURE;
    }
    return status;
}

}  // namespace

int run_qmxtrap(std::span<const std::string> arguments, OutputStream& standard_output, std::time_t now) {
    const CommandLine line = scan_command_line(arguments);
    if (!line.input_path) {
        standard_output.write(USAGE_LINE);
        return end_run(EXIT_NORMAL_END, standard_output, nullptr, line.output_path);
    }
    const std::string& input_path = *line.input_path;

    const std::optional<InputFile> input = open_input_file(input_path);
    if (!input) {
        standard_output.printf("could not input file %s\n", input_path.c_str());
        return end_run(EXIT_NORMAL_END, standard_output, nullptr, line.output_path);
    }
    const std::unique_ptr<std::FILE, FileCloser> trap_stream(input->stream);

    std::unique_ptr<OutputStream> report_file;
    if (line.output_path) {
        // Opening the trap file itself for writing would destroy it.
        const int descriptor =
            names_same_file(input_path, *line.output_path) ? -1 : open_output_file(*line.output_path);
        if (descriptor < 0) {
            standard_output.printf("could not output file %s\n", line.output_path->c_str());
            return end_run(EXIT_NORMAL_END, standard_output, nullptr, line.output_path);
        }
        report_file = std::make_unique<OutputStream>(descriptor, true);
    }

    TrapReader trap(trap_stream.get(), input->size);
    RunState state(trap, standard_output, report_file ? *report_file : standard_output);
    state.version_mode = line.version_mode;
    state.input_path = input_path;
    state.trp_input = names_trp_file(input_path);
    state.now = now;
    state.symbol_directory = set_up_symbol_directory(line.symbol_path);
    state.symbol_threads = std::max(1u, std::thread::hardware_concurrency());

    const int status = run_record_loop(state);
    return end_run(status, standard_output, report_file.get(), line.output_path);
}

}  // namespace qmx
