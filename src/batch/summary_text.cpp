/*
 * Lays the batch out as plain text: a heading with the totals, the signature table, then the
 * sections of files that need attention. Each section is a pass over all files with a small
 * function that returns the text for a file, or an empty string to leave it out, so one file can
 * appear in several sections. The order of the signatures is that of summary.groups. Names and
 * messages that come from the inputs go through printable_text on the way out.
 */
#include "batch/summary_text.h"

#include <cstdio>
#include <string>

#include "analysis/severity_rules.h"
#include "batch/file_run.h"
#include "signature/known_issues.h"
#include "brief/brief_view.h"
#include "driver/exit_status.h"
#include "model/value_names.h"

namespace qmx {

namespace {

constexpr std::size_t TIME_WIDTH = 23;     // "2026-12-01 22:14:03.512"
constexpr std::size_t SEVERITY_WIDTH = 8;  // "severity", "medium"

// Only ever adds spaces: a text longer than the width is kept whole and pushes the later columns
// of its line to the right.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

// A missing time becomes "-" padded to the full width, so that the columns after it stay in line.
std::string time_column(const std::optional<std::string>& iso_time) {
    return padded(iso_time ? readable_time(*iso_time) : "-", TIME_WIDTH);
}

// Brings its own leading space, so callers can append it without testing whether there is a
// status.
std::string status_words(const FileSummary& file) {
    return file.exit_status ? " (status " + std::to_string(*file.exit_status) + ")" : "";
}

void write_heading(OutputStream& out, const BatchSummary& summary) {
    const BatchTotals& t = summary.totals;
    // The string made by printable_text lives until the printf call is over, so its c_str() stays
    // valid for the call.
    out.printf("qmxtrap batch: %zu trap file%s in %s, exit status %d\n", t.files, t.files == 1 ? "" : "s",
               printable_text(summary.output_directory).c_str(), batch_exit_status(t.end));
    out.printf("%zu complete, %zu cut short, %zu not written whole, %zu unreadable, %zu skipped, %zu refused\n",
               t.complete, t.cut_short, t.not_written_whole, t.unreadable, t.skipped, t.refused);
}

std::string example_files(const BatchSummary& summary, const SignatureGroup& group) {
    std::string text;
    // The limit is applied first and the rest counted from it: of 5 files, three are named and the
    // text ends with ", and 2 more".
    const std::size_t shown = std::min(group.files.size(), SUMMARY_EXAMPLE_FILES);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += ", ";
        text += printable_text(summary.files[group.files[i]].input);
    }
    if (group.files.size() > shown) text += ", and " + std::to_string(group.files.size() - shown) + " more";
    return text;
}

void write_signatures(OutputStream& out, const BatchSummary& summary) {
    out.write("\nSignatures by count:\n");
    if (summary.groups.empty()) {
        out.write("none\n");
        return;
    }
    // The columns have to match the lines below: "count" has 5 characters and two spaces follow,
    // just as "%5zu  " gives.
    out.write("count  " + padded("severity", SEVERITY_WIDTH) + "  " + padded("first dump", TIME_WIDTH) + "  " +
              padded("last dump", TIME_WIDTH) + "  signature  [id]\n");
    for (const SignatureGroup& group : summary.groups) {
        out.printf("%5zu  ", group.files.size());
        const std::string severity =
            group.classification ? std::string(severity_name(group.classification->severity)) : "-";
        out.write(padded(severity, SEVERITY_WIDTH) + "  " + time_column(group.first_dump) + "  " +
                  time_column(group.last_dump) + "  " + printable_text(group.signature.signature) + "  [" +
                  group.signature.signature_id + "]\n");
        // Seven spaces, the 5 of the count column and the 2 after it, put the examples under the
        // severity column.
        out.write("       " + example_files(summary, group) + "\n");
        if (group.signature.known)
            out.write("       " + printable_text(known_issue_text(*group.signature.known)) + "\n");
    }
}

// A section of the files that `line` gives a line for (an empty one: not
// in the section); written only when it has one.
template <class Line>
void write_section(OutputStream& out, const BatchSummary& summary, const char* heading, Line line) {
    // The lines are gathered first because the heading may be written only once it is known that a
    // file belongs under it.
    std::string lines;
    for (const FileSummary& file : summary.files) {
        const std::string text = line(file);
        // Both texts are made printable here, so the functions passed in return them raw.
        if (!text.empty()) lines += "  " + printable_text(file.input) + ": " + printable_text(text) + "\n";
    }
    if (lines.empty()) return;
    out.write(std::string("\n") + heading + ":\n" + lines);
}

std::string messages_text(const FileSummary& file) {
    std::string text;
    for (const std::string& message : file.messages) text += (text.empty() ? "" : "; ") + without_program_name(message);
    // The fallback must not be empty: write_section would take an empty text as "not in this
    // section" and drop the file.
    return text.empty() ? "not written whole" : text;
}

}  // namespace

void write_summary_text(OutputStream& out, const BatchSummary& summary) {
    write_heading(out, summary);
    write_signatures(out, summary);
    write_section(out, summary, "Damaged files", [](const FileSummary& file) -> std::string {
        if (file.state != InputState::reported || !file.cut_short) return "";
        return "cut short in the " + std::string(record_element_words(*file.cut_short)) + status_words(file);
    });
    write_section(out, summary, "Files without records", [](const FileSummary& file) -> std::string {
        // A file cut short before its first record is already under "Damaged files", so it is left
        // out here.
        if (!records_were_read(file) || file.report_end.records > 0 || file.cut_short) return "";
        return "no records" + status_words(file);
    });
    write_section(out, summary, "Not written whole",
                  [](const FileSummary& file) -> std::string { return file.outputs_whole ? "" : messages_text(file); });
    write_section(out, summary, "Unreadable files", [](const FileSummary& file) -> std::string {
        return file.state == InputState::unreadable ? file.reason : "";
    });
    write_section(out, summary, "Skipped files", [](const FileSummary& file) -> std::string {
        return file.state == InputState::skipped ? file.reason : "";
    });
    write_section(out, summary, "Refused files", [](const FileSummary& file) -> std::string {
        return file.state == InputState::refused ? file.reason : "";
    });
    // Needs the summary to find the input of the other file, which is known only by its position
    // in summary.files.
    write_section(out, summary, "Given more than once", [&summary](const FileSummary& file) -> std::string {
        if (!file.duplicate_of) return "";
        return "the same file as " + summary.files[*file.duplicate_of].input + " (counted once)";
    });
}

}  // namespace qmx
