#include "driver/run.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/help_text.h"
#include "driver/record_loop.h"
#include "driver/run_state.h"
#include "driver/symbol_directory.h"
#include "output/output_file.h"
#include "platform/file_access.h"
#include "platform/output_files.h"

namespace qmx {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool names_trp_file(const std::string& path) {
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".TRP") == 0;
}

// A line on standard error.
void say(const std::string& text) { std::fprintf(stderr, "qmxtrap: %s\n", text.c_str()); }

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

RunEnd usage_error(OutputStream& standard_output, const std::optional<std::string>& problem) {
    standard_output.write(USAGE_LINE);
    if (problem) say(*problem);
    return RunEnd::usage_error;
}

// The infile began with "--" but is no option: it stays the infile only when
// a file of that name exists, as it always did.
bool accept_unknown_option_as_infile(const std::string& input_path) {
    if (!path_exists(input_path)) return false;
    say("warning: " + input_path + " is no option; reading the file of that name (write -- " + input_path +
        " or ./" + input_path + " to say so)");
    return true;
}

void warn_about_ignored_arguments(const CommandLine& line) {
    if (line.output_path && looks_like_option(*line.output_path)) {
        say("warning: writing the report to a file named " + *line.output_path +
            ": the argument after the infile is the outfile, whatever it reads; options go before the infile");
    }
    if (!line.extra_arguments.empty()) {
        say(std::string(line.extra_arguments.size() == 1 ? "ignoring extra argument: " : "ignoring extra arguments: ") +
            joined(line.extra_arguments) + " (one trap file per run)");
    }
}

// Standard output gets the messages of every run: when it is the trap file
// itself (qmxtrap a.trp >> a.trp), nothing may be written.
bool standard_output_is_input(const OutputStream& standard_output, const InputFile& input) {
    const std::optional<OpenedFileFacts> facts = facts_of_descriptor(standard_output.descriptor());
    return facts && facts->regular && facts->identity == input.facts.identity;
}

// Every run that gets as far as a report ends here: the report file is put in
// place (or dropped when it could not be written whole), standard output is
// flushed, and a failure turns the end into a write failure.
RunEnd end_report(RunEnd end, OutputFile* report_file) {
    if (report_file != nullptr) {
        if (const int error = report_file->finish(); error != 0) {
            say("the report could not be written whole to " + report_file->path() + ": " + error_text(error));
            end = RunEnd::write_failure;
        }
    }
    return end;
}

RunEnd run(const CommandLine& line, OutputStream& standard_output, std::time_t now) {
    if (line.usage_problem) return usage_error(standard_output, line.usage_problem);
    if (line.show_help) {
        standard_output.write(help_text());
        return RunEnd::answered;
    }
    if (line.show_version) {
        standard_output.write(version_text());
        return RunEnd::answered;
    }
    if (!line.input_path) return usage_error(standard_output, std::nullopt);
    const std::string& input_path = *line.input_path;
    if (line.input_is_unknown_option && !accept_unknown_option_as_infile(input_path)) {
        return usage_error(standard_output, "unknown option " + input_path + " (a file of that name is read as ./" +
                                                input_path + " or -- " + input_path + ")");
    }
    warn_about_ignored_arguments(line);

    int input_error = 0;
    const std::optional<InputFile> input = open_input_file(input_path, input_error);
    if (!input) {
        standard_output.printf("could not input file %s\n", input_path.c_str());
        say("cannot open " + input_path + ": " + error_text(input_error));
        return RunEnd::file_not_opened;
    }
    const std::unique_ptr<std::FILE, FileCloser> trap_stream(input->stream);
    if (standard_output_is_input(standard_output, *input)) {
        say(input_path + ": input file is output file (standard output); nothing written");
        return RunEnd::file_not_opened;
    }

    std::unique_ptr<OutputFile> report_file;
    if (line.output_path) {
        OutputOpenFailure failure;
        report_file = OutputFile::open(*line.output_path, OutputGuard{{input->facts.identity}}, failure);
        if (!report_file) {
            standard_output.printf("could not output file %s\n", line.output_path->c_str());
            say(describe_output_failure(*line.output_path, failure));
            return RunEnd::file_not_opened;
        }
    }

    TrapReader trap(trap_stream.get(), input->size);
    RunState state(trap, standard_output, report_file ? report_file->stream() : standard_output);
    state.version_mode = line.version_mode;
    state.input_path = input_path;
    state.trp_input = names_trp_file(input_path);
    state.now = now;
    state.symbol_directory = set_up_symbol_directory(line.symbol_path);

    return end_report(run_record_loop(state), report_file.get());
}

}  // namespace

int run_qmxtrap(std::span<const std::string> arguments, OutputStream& standard_output, std::time_t now) {
    const CommandLine line = scan_command_line(arguments);
    RunEnd end = run(line, standard_output, now);
    if (!standard_output.flush()) {
        say("standard output could not be written whole: " + error_text(standard_output.error_code()));
        end = RunEnd::write_failure;
    }
    return exit_status_of(end, line.exit_status_style);
}

}  // namespace qmx
