#include "driver/run.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/trap_analysis.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/symbol_directory.h"
#include "driver/tool_version.h"
#include "json/json_report.h"
#include "model/record_view.h"
#include "model/run_end.h"
#include "platform/file_access.h"
#include "platform/time_conversion.h"
#include "report/text_report.h"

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

// The files a run writes besides standard output.
struct OutputFiles {
    std::unique_ptr<OutputStream> report;  // the outfile, when one is named
    std::unique_ptr<OutputStream> json;    // --json FILE
};

// Every end of a run passes here: the streams are flushed, and a stream that
// did not reach its file whole turns the status into the write-failure one.
// The JSON document, when there is one, is ended first with that status.
int end_run(int status, OutputStream& standard_output, OutputFiles& files, const CommandLine& line,
            const std::function<void(int)>& finish_json = {}) {
    if (files.report && !files.report->close()) {
        say_report_not_written(*line.output_path, files.report->error_code());
        status = EXIT_WRITE_FAILURE;
    }
    if (!standard_output.flush()) {
        say_standard_output_not_written(standard_output.error_code());
        status = EXIT_WRITE_FAILURE;
    }
    if (files.json) {
        if (finish_json) finish_json(status);
        if (!files.json->close()) {
            say_report_not_written(*line.json.path, files.json->error_code());
            status = EXIT_WRITE_FAILURE;
        }
    }
    return status;
}

RunEnd ended(RunEnd::Reason reason, int status, const TrapAnalysis& analysis) {
    RunEnd end;
    end.reason = reason;
    end.exit_status = status;
    end.records = analysis.records_read();
    return end;
}

bool any_failed(const OutputStream& standard_output, const OutputStream& report, const OutputStream* json) {
    return standard_output.failed() || report.failed() || (json != nullptr && json->failed());
}

// Reports every record (or, in version mode, the first) through the views
// and says how the run ended.
RunEnd report_records(TrapAnalysis& analysis, bool version_mode, TextReport& text,
                      std::span<RecordView* const> views, const OutputStream& standard_output,
                      const OutputStream& report, const OutputStream* json) {
    for (;;) {
        const std::optional<RecordModel> record = version_mode ? analysis.version_record() : analysis.next_record();
        if (!record) {
            text.end_of_file();
            RunEnd end = ended(RunEnd::Reason::end_of_file, EXIT_NORMAL_END, analysis);
            end.trailing_bytes = analysis.trailing_bytes();
            return end;
        }
        const bool stack_whole = present_record(*record, views);
        if (record->cut_short) {
            const int status =
                record->cut_short == RecordElement::module_entry ? EXIT_MODULE_DETAILS : EXIT_FAILURE_PAIR;
            return ended(RunEnd::Reason::cut_short, status, analysis);
        }
        if (!stack_whole) return ended(RunEnd::Reason::cut_short, EXIT_FAILURE_PAIR, analysis);
        if (version_mode) return ended(RunEnd::Reason::version_mode, EXIT_NORMAL_END, analysis);
        // Nobody reads a report that can no longer be written.
        if (any_failed(standard_output, report, json)) {
            return ended(RunEnd::Reason::write_failure, EXIT_WRITE_FAILURE, analysis);
        }
    }
}

// The JSON document names neither the trap file nor the outfile: either
// would be destroyed by it. A device that takes any number of writers
// (/dev/null) may stand for both outputs.
bool json_path_refused(const CommandLine& line) {
    const std::string& json = *line.json.path;
    if (names_same_target(*line.input_path, json)) return true;
    return line.output_path && names_same_target(*line.output_path, json) && !names_character_device(json);
}

void say_output_not_opened(const std::string& path, OutputStream& standard_output) {
    standard_output.printf("could not output file %s\n", path.c_str());
}

// Opens a file to write; null after its message on standard output.
std::unique_ptr<OutputStream> open_output(const std::string& path, OutputStream& standard_output) {
    const int descriptor = open_output_file(path);
    if (descriptor < 0) {
        say_output_not_opened(path, standard_output);
        return nullptr;
    }
    return std::make_unique<OutputStream>(descriptor, true);
}

int refuse_output(const std::string& path, OutputStream& standard_output, OutputFiles& files,
                  const CommandLine& line) {
    say_output_not_opened(path, standard_output);
    return end_run(EXIT_NORMAL_END, standard_output, files, line);
}

JsonRunInfo json_run_info(const CommandLine& line, const InputFile& input, const AnalysisSettings& settings) {
    JsonRunInfo info;
    info.tool_version = TOOL_VERSION;
    info.input_path = *line.input_path;
    info.input_size = input.size;
    info.module_list_every_record = settings.module_list_every_record;
    info.version_mode = line.version_mode;
    info.symbol_directory = settings.symbol_directory;
    info.utc_offset_seconds = line.json.dump_utc_offset.value_or(settings.utc_bias_seconds);
    info.utc_offset_from_option = line.json.dump_utc_offset.has_value();
    info.stack_hex = line.json.stack_hex;
    return info;
}

}  // namespace

int run_qmxtrap(std::span<const std::string> arguments, OutputStream& standard_output, std::time_t now) {
    const CommandLine line = scan_command_line(arguments);
    OutputFiles files;
    if (line.option_error) std::fprintf(stderr, "qmxtrap: %s\n", line.option_error->c_str());
    if (!line.input_path || line.option_error) {
        standard_output.write(USAGE_LINE);
        return end_run(EXIT_NORMAL_END, standard_output, files, line);
    }
    const std::string& input_path = *line.input_path;

    const std::optional<InputFile> input = open_input_file(input_path);
    if (!input) {
        standard_output.printf("could not input file %s\n", input_path.c_str());
        return end_run(EXIT_NORMAL_END, standard_output, files, line);
    }
    const std::unique_ptr<std::FILE, FileCloser> trap_stream(input->stream);

    // Nothing is created before every output has been checked: opening the
    // trap file (or, for the JSON document, the outfile) for writing would
    // destroy it.
    if (line.output_path && names_same_file(input_path, *line.output_path)) {
        return refuse_output(*line.output_path, standard_output, files, line);
    }
    if (line.json.path && json_path_refused(line)) return refuse_output(*line.json.path, standard_output, files, line);
    if (line.output_path && !(files.report = open_output(*line.output_path, standard_output))) {
        return end_run(EXIT_NORMAL_END, standard_output, files, line);
    }
    if (line.json.path && !(files.json = open_output(*line.json.path, standard_output))) {
        return end_run(EXIT_NORMAL_END, standard_output, files, line);
    }
    OutputStream& report = files.report ? *files.report : standard_output;

    TrapReader trap(trap_stream.get(), input->size);
    AnalysisSettings settings;
    settings.symbol_directory = set_up_symbol_directory(line.symbol_path);
    settings.module_list_every_record = names_trp_file(input_path);
    settings.utc_bias_seconds = local_time_bias_seconds(now);
    TrapAnalysis analysis(trap, settings);

    TextReport text(standard_output, report, input_path, settings.utc_bias_seconds);
    std::vector<RecordView*> views{&text};
    std::optional<JsonReport> json;
    if (files.json) views.push_back(&json.emplace(*files.json, json_run_info(line, *input, settings)));

    RunEnd end =
        report_records(analysis, line.version_mode, text, views, standard_output, report, files.json.get());
    return end_run(end.exit_status, standard_output, files, line, [&](int status) {
        end.exit_status = status;
        std::vector<std::string> end_messages;
        if (end.reason == RunEnd::Reason::end_of_file) end_messages.push_back(text.end_of_file_line());
        json->finish(end, end_messages);
    });
}

}  // namespace qmx
