// libFuzzer target: the whole run, full report and version mode, with every
// view (the text report, the JSON report, the brief summary, the stack scan),
// over one input split into a trap file and up to four symbol files.
//
// Input layout: one byte n (taken modulo 5) for the number of symbol files,
// then n times a little-endian u16 length and that many bytes of a symbol
// file, then the trap file. The symbol files are the executable's and those of
// the first three rows of the module table. The trap file is named
// "input.TRP", or "input.trp" when the first byte divided by 5 is odd: of a
// name without ".TRP" only the first record carries the module lines.
// fuzz/structure_mutator.h mutates inputs of this layout by their elements.
//
// A run is kept cheap, since the time a run takes is time not spent on new
// inputs: most inputs get two runs of the tool, one with every view at once
// and one in version mode with the JSON report, their standard output and
// standard error in memory, the shipped signature lists read once and the
// symbol files loaded on the calling thread. One input in CHECKED_EVERY (32) gets
// every check: each view in a run of its own, as a user runs it, the runs
// compared with each other and the JSON documents read by a real parser.
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brief/brief_view.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/run.h"
#include "platform/output_stream.h"
#include "scratch_files.h"
#include "signature/signature_rules.h"

namespace {

const char* const SYMBOL_FILE_NAMES[] = {"QMXSRV.dbg", "QMXSYS.dbg", "QMXKRN.dbg", "QMXMEM.dbg"};

struct Run {
    int status;
    std::string standard_output;
};

// The crash signature's shipped lists, read once: a single run reads them
// again every time, which is the same code each run and would only cost time.
const qmx::SignatureRules& shipped_rules() {
    static const qmx::SignatureRules rules = qmx::default_signature_rules();
    return rules;
}

// How a run is made: as run_qmxtrap makes it (the shipped lists read by the
// run, the symbol files loaded on a thread per CPU), or cheaply, with what is
// the same every time done once: the shipped lists read before, the symbol
// files loaded on the calling thread (starting threads for a few symbol
// files of a few KiB costs more than the run).
enum class RunWay { as_a_user_runs_it, cheap };

// One run of the tool, in-process. Standard output and standard error stay
// in memory.
Run run(const std::vector<std::string>& arguments, RunWay way = RunWay::as_a_user_runs_it) {
    Run result;
    std::string errors;
    qmx::OutputStream standard_output(result.standard_output);
    qmx::OutputStream standard_error(errors);
    qmx::RunContext context{standard_output, standard_error};
    context.now = 1'700'000'000;
    if (way == RunWay::cheap) {
        context.shipped_rules = &shipped_rules();
        context.symbol_threads = 1;
    }
    result.status = qmx::run_command_line(qmx::scan_command_line(arguments), context).exit_status;
    standard_output.flush();
    return result;
}

std::string read_whole(const std::filesystem::path& path) {
    std::string bytes;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return bytes;
    char block[16384];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;) bytes.append(block, got);
    return bytes;
}

bool file_holds(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    const std::string bytes = read_whole(path);
    return bytes.size() == size && (size == 0 || std::memcmp(bytes.data(), data, size) == 0);
}

// The inputs that get every check, by a hash of their bytes (so that an
// input is always checked the same way): a real JSON parser and separate
// runs cost several times the run itself under the sanitizers.
constexpr unsigned CHECKED_EVERY = 32;

// One pass over a document: every string ends, holds no control byte and
// only JSON's escapes; brackets and braces pair up outside strings; the
// document is one object that ends the text, but for a line end. The check
// is no code of the tool: it is left out of the coverage, which would only
// count its branches as findings and pay for them on every byte.
__attribute__((no_sanitize("coverage"))) bool json_shape_holds(const std::string& text) {
    std::string open;  // the brackets not closed yet
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '"') in_string = false;
            if (c == '\\') {
                if (++i == text.size()) return false;
                const char e = text[i];
                if (e == 'u') {
                    if (i + 4 >= text.size()) return false;
                    for (std::size_t k = 1; k <= 4; ++k) {
                        if (!std::isxdigit(static_cast<unsigned char>(text[i + k]))) return false;
                    }
                    i += 4;
                } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
                    return false;
                }
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (open.empty() && i != 0) return false;  // a second document
            open.push_back(c == '{' ? '}' : ']');
        } else if (c == '}' || c == ']') {
            if (open.empty() || open.back() != c) return false;
            open.pop_back();
            if (open.empty() && text.find_first_not_of("\r\n", i + 1) != std::string::npos) return false;
        } else if (open.empty() && c != '\r' && c != '\n') {
            return false;
        }
    }
    return !in_string && open.empty() && !text.empty() && text[0] == '{';
}

// A status of a run that read its trap file to an end: the whole file, a
// record cut short, a module entry cut short (the statuses callers have
// always had, which the target's runs give).
bool is_end_of_a_run(int status) {
    for (const qmx::RunEnd end :
         {qmx::RunEnd::normal_end, qmx::RunEnd::record_cut_short, qmx::RunEnd::module_entry_cut_short}) {
        if (status == qmx::exit_status_of(end, qmx::ExitStatusStyle::legacy)) return true;
    }
    return false;
}

// The brief summary on standard output, every line ended: the failing
// record's part (up to the first line of the other records, "Threads")
// within the brief's limit and the lines on top of it, the other records'
// within theirs, and the whole within the most a summary has.
bool brief_shape_holds(const std::string& summary) {
    std::size_t lines = 0;
    std::optional<std::size_t> others_from;  // the line where the other records start
    for (std::size_t at = 0; at < summary.size();) {
        const std::size_t end = summary.find('\n', at);
        if (end == std::string::npos) return false;  // a line not ended
        const std::string_view line = std::string_view(summary).substr(at, end - at);
        if (!others_from && line.starts_with(qmx::BRIEF_OTHER_RECORDS_LABEL) &&
            line.substr(qmx::BRIEF_OTHER_RECORDS_LABEL.size()).starts_with(' ')) {
            others_from = lines;
        }
        ++lines;
        at = end + 1;
    }
    const std::size_t failing_lines = others_from.value_or(lines);
    return lines <= qmx::BRIEF_MOST_LINES && failing_lines <= qmx::BRIEF_FAILING_LINES + qmx::BRIEF_LINES_ON_TOP &&
           lines - failing_lines <= qmx::BRIEF_OTHER_LINES;
}

// The document has the shape of JSON and ends with the run's status.
bool json_document_holds(const std::filesystem::path& document, int status) {
    const std::string text = read_whole(document);
    return json_shape_holds(text) && text.find("\"exit_status\": " + std::to_string(status) + ",") != std::string::npos;
}

// The views of one input, cheaply: the brief summary always, and either the
// text report (with the stack scan, in the outfile) or the JSON report,
// chosen by the input's hash: one of them costs as much as the rest of the
// run, and both are explored on half of the inputs each. Then version mode,
// with the report the same way.
void check_views(const std::vector<std::string>& options, const std::filesystem::path& trap,
                 const std::filesystem::path& report, const std::filesystem::path& document, bool text) {
    std::vector<std::string> arguments = options;
    if (text) {
        arguments.insert(arguments.end(), {"--brief", "--scan", "-f", trap.string(), report.string()});
    } else {
        arguments.insert(arguments.end(), {"--brief", "--json", document.string(), "-f", trap.string()});
    }
    const Run full = run(arguments, RunWay::cheap);
    if (!is_end_of_a_run(full.status) || !brief_shape_holds(full.standard_output)) std::abort();
    if (!text && !json_document_holds(document, full.status)) std::abort();

    arguments = options;
    if (!text) arguments.insert(arguments.end(), {"--json", document.string()});
    arguments.insert(arguments.end(), {"-v", trap.string()});
    const Run version = run(arguments, RunWay::cheap);
    if (!is_end_of_a_run(version.status)) std::abort();
    if (!text && !json_document_holds(document, version.status)) std::abort();
}

// The same run with --json: the report, standard output and status are those
// of the run without it, and the document is JSON (parsed by a real parser)
// that ends with that status.
void check_json_run(std::vector<std::string> arguments, const Run& plain, const std::string& plain_report,
                    const std::filesystem::path& report, const std::filesystem::path& document) {
    arguments.insert(arguments.begin(), {"--json", document.string()});
    const Run with_json = run(arguments);
    if (with_json.status != plain.status || with_json.standard_output != plain.standard_output) std::abort();
    if (read_whole(report) != plain_report) std::abort();
    const std::string text = read_whole(document);
    const nlohmann::json parsed = nlohmann::json::parse(text);  // throws on a broken document
    if (parsed.at("end").at("exit_status") != plain.status) std::abort();
    if (!json_shape_holds(text)) std::abort();  // the light checks pass every true document
}

// The same run with --brief --scan and without the outfile: the status is
// that of the run without them, and standard output is the summary alone,
// within the brief's limits (brief_shape_holds).
void check_brief_run(std::vector<std::string> arguments, const Run& plain) {
    arguments.pop_back();  // the outfile
    arguments.insert(arguments.begin(), {"--brief", "--scan"});
    const Run brief = run(arguments);
    if (brief.status != plain.status) std::abort();
    if (!brief_shape_holds(brief.standard_output)) std::abort();
}

// Every check, each view in a run of its own: the full report and version
// mode, each into the outfile, then with --json, and the full report as the
// brief summary with the stack scan.
void check_each_view(const std::vector<std::string>& options, const std::filesystem::path& trap,
                     const std::filesystem::path& report, const std::filesystem::path& document) {
    for (const char* mode : {"-f", "-v"}) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {mode, trap.string(), report.string()});
        const Run plain = run(arguments);
        if (!is_end_of_a_run(plain.status)) std::abort();
        const std::string plain_report = read_whole(report);
        check_json_run(arguments, plain, plain_report, report, document);
        if (std::string(mode) == "-f") check_brief_run(arguments, plain);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& directory = qmx::fuzz::work_directory();
    for (const char* name : SYMBOL_FILE_NAMES) std::filesystem::remove(directory / name);

    std::size_t at = 0;
    const unsigned symbol_files = size > 0 ? data[at++] % 5 : 0;
    for (unsigned i = 0; i < symbol_files && at + 2 <= size; ++i) {
        std::size_t length = data[at] | (data[at + 1] << 8);
        at += 2;
        if (length > size - at) length = size - at;
        if (!qmx::fuzz::write_file(directory / SYMBOL_FILE_NAMES[i], data + at, length)) {
            qmx::fuzz::say_input_skipped("fuzz_report", directory / SYMBOL_FILE_NAMES[i]);
            return 0;
        }
        at += length;
    }
    const std::filesystem::path trap = directory / (size > 0 && data[0] / 5 % 2 == 1 ? "input.trp" : "input.TRP");
    if (!qmx::fuzz::write_file(trap, data + at, size - at) || !file_holds(trap, data + at, size - at)) {
        qmx::fuzz::say_input_skipped("fuzz_report", trap);
        return 0;
    }

    const std::vector<std::string> options = {"-p", directory.string()};
    const std::filesystem::path report = directory / "report.txt";
    const std::filesystem::path document = directory / "report.json";
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    if (hash % CHECKED_EVERY == 0) {
        check_each_view(options, trap, report, document);
    } else {
        check_views(options, trap, report, document, hash / CHECKED_EVERY % 2 == 0);
    }
    // The trap file is only ever read.
    if (!file_holds(trap, data + at, size - at)) std::abort();
    return 0;
}
