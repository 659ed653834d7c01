/*
 * Writes a batch's summary as one HTML page: a heading with the counts, a table of signatures and
 * a table of files. Small helpers return finished cells as strings, and the write functions send
 * them to the stream in page order. The two tables point at each other: a file's signature links
 * to the row whose id is "sig-" and the signature id, and a signature with more files than its row
 * shows links to the file table. Cells without a value are still written, so that the columns stay
 * in line.
 */
#include "batch/summary_page.h"

#include <cstdio>
#include <string>

#include "analysis/severity_rules.h"
#include "batch/batch_plan.h"
#include "driver/exit_status.h"
#include "html/html_text.h"
#include "model/value_names.h"
#include "signature/known_issues.h"

namespace qmx {

namespace {

// The policy blocks scripts, images and other loads, and lets through only inline styles, which
// the style block and the width of each bar need. The head is left open here for the title.
constexpr std::string_view PAGE_HEAD =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";

// Goes after the title, since it closes the head and opens the body. The class names must match
// those the cells and rows below write, and "high" must match the word severity_name gives.
constexpr std::string_view PAGE_STYLE =
    "<style>\n"
    "body { font-family: sans-serif; margin: 1.5em; color: #222; }\n"
    "table { border-collapse: collapse; margin-bottom: 2em; }\n"
    "th, td { border-bottom: 1px solid #ddd; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }\n"
    "th { background: #f0f0f0; }\n"
    "td.count, td.number { text-align: right; }\n"
    "td.bar { width: 12em; }\n"
    "td.bar span { display: block; height: 0.9em; margin-top: 0.2em; background: #4a78b5; }\n"
    "code { font-family: monospace; white-space: pre-wrap; overflow-wrap: anywhere; }\n"
    "td.time, td.id code { white-space: nowrap; }\n"
    "tr.not-reported td, tr.damaged td { background: #fff4e5; }\n"
    "td.severity.high { color: #a40000; font-weight: bold; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n";

// The severity and the rule of a classification; an empty cell without one.
std::string severity_cell(const std::optional<Classification>& c) {
    // The cell is written even when empty; leaving it out would shift the rest of the row one
    // column to the left.
    if (!c) return "<td></td>";
    return "<td class=\"severity " + std::string(severity_name(c->severity)) + "\">" +
           std::string(severity_name(c->severity)) + " <code>" + std::string(c->rule) + "</code></td>";
}

// Only the file name is encoded. The text goes in as it is, so callers must pass finished HTML,
// with any text from outside already escaped.
std::string link(const std::string& file_name, const std::string& text) {
    return "<a href=\"" + url_segment(file_name) + "\">" + text + "</a>";
}

std::string time_cell(const std::optional<std::string>& iso_time) {
    return "<td class=\"time\">" + (iso_time ? html_file_text(readable_time(*iso_time)) : std::string("-")) + "</td>";
}

// The first of the file's outputs that a reader opens: the report, else its
// standard output.
std::optional<std::string> main_output(const FileSummary& file) {
    if (file.report_written) return file.name + REPORT_EXTENSION;
    if (file.standard_output_written) return file.name + STANDARD_OUTPUT_EXTENSION;
    return std::nullopt;
}

// An input with no output written is shown as plain text, so the page has no link to a file that
// was not put in place.
std::string input_cell(const FileSummary& file) {
    const std::string text = "<code>" + html_path_text(file.input) + "</code>";
    const std::optional<std::string> output = main_output(file);
    return "<td>" + (output ? link(*output, text) : text) + "</td>";
}

void write_heading(OutputStream& out, const BatchSummary& summary) {
    const BatchTotals& t = summary.totals;
    const std::string title = "qmxtrap batch: " + std::to_string(t.files) + " trap file" + (t.files == 1 ? "" : "s");
    out.write(PAGE_HEAD);
    out.write("<title>" + title + "</title>\n");
    out.write(PAGE_STYLE);
    out.write("<h1>" + title + "</h1>\n");
    // Large enough for the longest line: six counts of 20 digits, the words and the status come to
    // about 220 characters.
    char counts[256];
    std::snprintf(counts, sizeof counts,
                  "%zu complete, %zu cut short, %zu not written whole, %zu unreadable, %zu skipped, %zu refused; "
                  "exit status %d",
                  t.complete, t.cut_short, t.not_written_whole, t.unreadable, t.skipped, t.refused,
                  batch_exit_status(t.end));
    out.write("<p id=\"counts\">" + std::string(counts) + "</p>\n");
}

void write_signature_table(OutputStream& out, const BatchSummary& summary) {
    out.write("<h2>Signatures</h2>\n");
    if (summary.groups.empty()) {
        out.write("<p>none</p>\n");
        return;
    }
    out.write(
        "<table id=\"signatures\">\n"
        "<thead><tr><th>Count</th><th></th><th>Severity</th><th>Signature</th><th>Id</th><th>First dump</th>"
        "<th>Last dump</th><th>Reports</th></tr></thead>\n<tbody>\n");
    // The groups come with the most files first, so the first one sets the full width of the bars
    // and no bar passes 100%. The return above keeps front() from being called on an empty list.
    const std::size_t most = summary.groups.front().files.size();
    for (const SignatureGroup& group : summary.groups) {
        const std::size_t count = group.files.size();
        const std::string& id = group.signature.signature_id;
        out.write("<tr id=\"sig-" + id + "\"><td class=\"count\">" + std::to_string(count) + "</td>");
        // Whole-number percent, rounded down: with 12 files in the largest group, one of 5 gets
        // 500 / 12 = 41%, and a group under a hundredth of the largest gets 0%.
        out.write("<td class=\"bar\"><span style=\"width: " + std::to_string(count * 100 / most) + "%\"></span></td>");
        out.write(severity_cell(group.classification));
        std::string known;
        if (group.signature.known) known = "<br>" + html_file_text(known_issue_text(*group.signature.known));
        out.write("<td><code>" + html_file_text(group.signature.signature) + "</code>" + known + "</td>");
        out.write("<td class=\"id\"><code>" + id + "</code></td>");
        out.write(time_cell(group.first_dump) + time_cell(group.last_dump));
        std::string reports;
        // At most three reports are listed: a group of 5 shows 3 and then "and 2 more", which
        // leads to the file table.
        const std::size_t shown = std::min<std::size_t>(count, 3);
        for (std::size_t i = 0; i < shown; ++i) {
            // The group holds positions in summary.files, so the files must still be in the order
            // they had when the groups were made.
            const FileSummary& file = summary.files[group.files[i]];
            const std::optional<std::string> output = main_output(file);
            const std::string text = "<code>" + html_path_text(file.input) + "</code>";
            reports += (i > 0 ? "<br>" : "") + (output ? link(*output, text) : text);
        }
        if (count > shown) reports += "<br><a href=\"#files\">and " + std::to_string(count - shown) + " more</a>";
        out.write("<td>" + reports + "</td></tr>\n");
    }
    out.write("</tbody>\n</table>\n");
}

// The first reason that applies wins: a file that was cut short and also had an output fail reads
// "not written whole", and one cut before its first record reads as cut short, not as "no
// records". The reasons are escaped here, so the result is ready to go into a cell.
std::string end_text(const FileSummary& file) {
    switch (file.state) {
        case InputState::unreadable:
            return "unreadable: " + html_path_text(file.reason);
        case InputState::skipped:
            return "skipped: " + html_path_text(file.reason);
        case InputState::refused:
            return "refused: " + html_path_text(file.reason);
        case InputState::reported:
            break;
    }
    if (!file.outputs_whole) return "not written whole";
    if (file.cut_short) return "cut short in the " + std::string(record_element_words(*file.cut_short));
    if (file.report_end.records == 0) return "no records";
    return "complete";
}

// Tests in the same order as end_text, so that the row's class agrees with its words. A file that
// merely held no records gets no class.
std::string row_class(const FileSummary& file) {
    if (file.state != InputState::reported || !file.outputs_whole) return " class=\"not-reported\"";
    if (file.cut_short) return " class=\"damaged\"";
    return "";
}

void write_file_table(OutputStream& out, const BatchSummary& summary) {
    out.write(
        "<h2>Files</h2>\n"
        "<table id=\"files\">\n"
        "<thead><tr><th>#</th><th>Trap file</th><th>Outputs</th><th>End</th><th>Status</th><th>Records</th>"
        "<th>Severity</th><th>Signature</th><th>Detail id</th><th>Dump</th><th>Pid</th></tr></thead>\n<tbody>\n");
    for (const FileSummary& file : summary.files) {
        out.write("<tr" + row_class(file) + "><td class=\"number\">" + std::to_string(file.index) + "</td>");
        out.write(input_cell(file));
        std::string outputs;
        // Adds a link only for an output that was written, with a space before each but the first.
        const auto add = [&](bool written, const char* extension, const char* label) {
            if (written) outputs += std::string(outputs.empty() ? "" : " ") + link(file.name + extension, label);
        };
        add(file.report_written, REPORT_EXTENSION, "report");
        add(file.standard_output_written, STANDARD_OUTPUT_EXTENSION, "output");
        add(file.json_written, JSON_EXTENSION, "JSON");
        out.write("<td>" + outputs + "</td>");
        std::string end = end_text(file);
        if (file.duplicate_of) end += " (the same file as #" + std::to_string(*file.duplicate_of) + ")";
        out.write("<td>" + end + "</td>");
        // Empty for a file that was not run, so that it cannot be taken for one that ended with
        // status 0.
        out.write("<td class=\"number\">" + (file.exit_status ? std::to_string(*file.exit_status) : "") + "</td>");
        // A file that was read but held no records shows 0; one whose records were not read shows
        // an empty cell.
        out.write("<td class=\"number\">" + (records_were_read(file) ? std::to_string(file.report_end.records) : "") +
                  "</td>");
        out.write(severity_cell(file.failing ? file.failing->classification : std::nullopt));
        // Both branches write two cells, signature and detail id, which keeps the dump time and
        // pid under their headings.
        if (file.signature) {
            out.write("<td><a href=\"#sig-" + file.signature->signature_id + "\"><code>" +
                      html_file_text(file.signature->signature) + "</code></a></td>");
            out.write("<td class=\"id\"><code>" + file.signature->detail_id + "</code></td>");
        } else {
            out.write("<td></td><td></td>");
        }
        out.write(time_cell(failing_dump_time(file)));
        out.write("<td class=\"number\">" + (file.failing ? std::to_string(file.failing->header.pid) : "") +
                  "</td></tr>\n");
    }
    out.write("</tbody>\n</table>\n");
}

}  // namespace

// The order is fixed: the heading opens the document and its body, which the last line closes, and
// the tables go between.
void write_summary_page(OutputStream& out, const BatchSummary& summary) {
    write_heading(out, summary);
    write_signature_table(out, summary);
    write_file_table(out, summary);
    out.write("</body>\n</html>\n");
}

}  // namespace qmx
