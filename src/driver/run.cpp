#include "driver/run.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/trap_analysis.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/symbol_directory.h"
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

RunEnd ended(RunEnd::Reason reason, int status, const TrapAnalysis& analysis) {
    RunEnd end;
    end.reason = reason;
    end.exit_status = status;
    end.records = analysis.records_read();
    return end;
}

// Reports every record (or, in version mode, the first) through the views
// and says how the run ended.
RunEnd report_records(TrapAnalysis& analysis, bool version_mode, TextReport& text,
                      std::span<RecordView* const> views, const OutputStream& standard_output,
                      const OutputStream& report) {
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
        if (standard_output.failed() || report.failed()) {
            return ended(RunEnd::Reason::write_failure, EXIT_WRITE_FAILURE, analysis);
        }
    }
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
    OutputStream& report = report_file ? *report_file : standard_output;

    TrapReader trap(trap_stream.get(), input->size);
    AnalysisSettings settings;
    settings.symbol_directory = set_up_symbol_directory(line.symbol_path);
    settings.module_list_every_record = names_trp_file(input_path);
    settings.utc_bias_seconds = local_time_bias_seconds(now);
    TrapAnalysis analysis(trap, settings);

    TextReport text(standard_output, report, input_path, settings.utc_bias_seconds);
    std::vector<RecordView*> views{&text};
    const RunEnd end = report_records(analysis, line.version_mode, text, views, standard_output, report);
    return end_run(end.exit_status, standard_output, report_file.get(), line.output_path);
}

}  // namespace qmx
