// The analysis pass in-process: records one at a time, what is carried from
// record to record, and two analyses that share nothing.
#include "analysis/trap_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysed_trap.h"
#include "built_trap_file.h"
#include "model/record_view.h"
#include "report/text_report.h"
#include "signature/signature_rules.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::BuiltTrapFile;
using testing::Bytes;
using testing::RecordFields;

// Drives TrapAnalysis over trap bytes that the tests build themselves, pulling records through
// next_record() or present_next_record() until an empty optional marks the end. record_with()
// makes the input: a record without an esp gets no context, so what the analysis says about its
// stack must come from an earlier record. TextOfRecords turns a run into text, which lets two
// interleaved analyses be compared with runs done alone. The last test follows call chain frames
// through the views into the report, the standard output and the thread signature.
RecordFields record_with(std::uint32_t tid, std::optional<std::uint32_t> esp, std::vector<std::uint32_t> words) {
    RecordFields record;
    record.header.tid = tid;
    if (esp) {
        record.context = testing::ContextFields{};
        record.context->esp = *esp;
        record.context->eip = 0x1000 + tid;
    }
    record.stack_words = std::move(words);
    return record;
}

// The second record has no context, so its stack address is worked out from the first: 0x0012FF00
// plus three words of 4 bytes gives 0x0012FF0C. context_from_record holds a zero-based index while
// tid starts at 1, hence {2, 0, ...} for the record that borrows and {3, 2, ...} for the one that
// brings its own context.
TEST(TrapAnalysis, GivesOneRecordAtATimeWithWhatItCarriesOver) {
    const std::vector<RecordFields> records = {record_with(1, 0x0012FF00, {1, 2, 3}), record_with(2, std::nullopt, {4}),
                                               record_with(3, 0x00220000, {5, 6})};
    BuiltTrapFile file(testing::build_trap_file(records));
    TrapAnalysis analysis(file.reader(), AnalysisSettings{});
    std::uint64_t offset = 0;
    const struct {
        std::uint32_t tid;
        std::optional<std::size_t> context_from_record;
        std::uint32_t stack_address;
    } expected[] = {{1, 0, 0x0012FF00}, {2, 0, 0x0012FF0C}, {3, 2, 0x00220000}};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<RecordModel> record = analysis.next_record();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->index, i);
        EXPECT_EQ(record->offset, offset);
        EXPECT_EQ(record->header.tid, expected[i].tid);
        EXPECT_EQ(record->context_from_record, expected[i].context_from_record);
        EXPECT_EQ(record->context.has_value(), i != 1);
        ASSERT_TRUE(record->stack);
        EXPECT_EQ(record->stack->address, expected[i].stack_address);
        // The model's words are counted in bytes here, four to each 32-bit word put in.
        EXPECT_EQ(record->stack->words.size(), 4 * records[i].stack_words.size());
        EXPECT_FALSE(record->cut_short);
        // Only the first record of a file not named *.TRP lists its modules.
        EXPECT_EQ(record->modules->listed, i == 0);
        offset += testing::build_record(records[i]).size();
        // After a record the reader stands exactly at that record's end, so nothing of the next
        // one has been consumed. The sum starts at 0, as the first record begins at the file's
        // first byte.
        EXPECT_EQ(file.reader().position(), offset);
    }
    EXPECT_FALSE(analysis.next_record());
    EXPECT_EQ(analysis.records_read(), 3u);
    EXPECT_EQ(analysis.trailing_bytes(), 0u);
}

TEST(TrapAnalysis, ARecordCutShortIsTheLast) {
    Bytes bytes = testing::build_trap_file({record_with(1, 0x0012FF00, {1, 2}), record_with(2, 0x0012FF00, {3})});
    // Two bytes off the end leave half of the last record's single stack word. The call chain is
    // read before the stack dump, so it is still there while the stack is missing altogether, not
    // given in part.
    bytes.resize(bytes.size() - 2);
    BuiltTrapFile file(bytes);
    TrapAnalysis analysis(file.reader(), AnalysisSettings{});
    EXPECT_FALSE(analysis.next_record()->cut_short);
    const std::optional<RecordModel> cut = analysis.next_record();
    EXPECT_EQ(cut->cut_short, RecordElement::stack_dump);
    EXPECT_FALSE(cut->stack);
    EXPECT_TRUE(cut->call_chain);
    EXPECT_FALSE(analysis.next_record());
}

// The text of a whole run of one analysis, record by record.
class TextOfRecords {
public:
    // Both stream arguments are the same out_, so what the report writes to either lands in one
    // text in the order it was written.
    explicit TextOfRecords(const std::string& name) : out_(text_), text_report_(out_, out_, name, 0) {}
    // The next record of `analysis`, presented; false at the end.
    bool present_next(TrapAnalysis& analysis) {
        RecordView* views[] = {&text_report_};
        return analysis.present_next_record(views).has_value();
    }
    const std::string& text() {
        // The stream may still hold output back, so it is flushed before the string is read.
        out_.flush();
        return text_;
    }

private:
    // The order of these members matters: they are built from top to bottom, the stream on the
    // string and the report on the stream, and destroyed in reverse.
    std::string text_;
    OutputStream out_;
    TextReport text_report_;
};

// In both files the second record lacks a context and leans on the first. Taking the analyses in
// turn puts b's first record between a's two, so state shared between them would base a's second
// stack on 0x00550000 instead of 0x0012FF00 and change its text.
TEST(TrapAnalysis, TwoAnalysesTakenInTurnShareNothing) {
    const Bytes first = testing::build_trap_file({record_with(1, 0x0012FF00, {1}), record_with(2, std::nullopt, {2})});
    const Bytes second =
        testing::build_trap_file({record_with(7, 0x00550000, {3, 4}), record_with(8, std::nullopt, {5})});
    const auto alone = [](const Bytes& bytes) {
        BuiltTrapFile file(bytes);
        TrapAnalysis analysis(file.reader(), AnalysisSettings{});
        TextOfRecords text("alone");
        while (text.present_next(analysis)) {
        }
        return text.text();
    };
    BuiltTrapFile a(first);
    BuiltTrapFile b(second);
    TrapAnalysis analysis_a(a.reader(), AnalysisSettings{});
    TrapAnalysis analysis_b(b.reader(), AnalysisSettings{});
    TextOfRecords text_a("alone");
    TextOfRecords text_b("alone");
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(text_a.present_next(analysis_a));
        EXPECT_TRUE(text_b.present_next(analysis_b));
    }
    EXPECT_EQ(text_a.text(), alone(first));
    EXPECT_EQ(text_b.text(), alone(second));
    // Guards the two comparisons above: if both files gave the same text, a mix-up would go
    // unseen.
    EXPECT_NE(text_a.text(), text_b.text());
}

// The frames pass the views one at a time, in order, and no record keeps
// them: the model counts them, and the thread signature made of them is the
// record's.
TEST(TrapAnalysis, HandsEveryFrameToTheViewsAsItIsReadAndKeepsNone) {
    RecordFields record = record_with(1, 0x0012FF00, {1});
    // Of these frames, 0x0012FF13 is not a multiple of 4 and so counts as misaligned, and the last
    // has frame pointer 0.
    record.frames = {{0x0012FF10, 0x00401000, 1, 2, 3}, {0x0012FF13, 0x00401010, 0, 0, 0}, {0, 0x00401020, 4, 5, 6}};
    const SignatureRules rules = signature_rules_from_text("", "");
    AnalysisSettings settings;
    // The settings hold a pointer, so the rules have to outlive the analysis that uses them.
    settings.signature_rules = &rules;
    const testing::AnalysedTrap trap(testing::build_trap_file({record}), {}, settings);
    ASSERT_EQ(trap.records.size(), 1u);
    ASSERT_EQ(trap.record_frames[0].size(), 3u);
    EXPECT_EQ(trap.record_frames[0][0].entry.return_address, 0x00401000u);
    EXPECT_EQ(trap.record_frames[0][1].invalid, InvalidFrame::misaligned);
    EXPECT_EQ(trap.record_frames[0][2].entry.frame_pointer, 0u);
    ASSERT_TRUE(trap.records[0].call_chain);
    EXPECT_EQ(trap.records[0].call_chain->frame_count, 3u);
    ASSERT_TRUE(trap.records[0].thread_signature);
    // The signature starts with the context's eip, 0x1000 + tid 1, and leaves out the misaligned
    // frame's 0x00401010, although frame_count includes that frame.
    EXPECT_EQ(trap.records[0].thread_signature->proto_signature, "@0x00001001 | @0x00401000 | @0x00401020");
    const std::string& report = trap.texts()[0].report;
    EXPECT_NE(report.find("0012FF10 00401000 00000001 00000002  \n"), std::string::npos) << report;
    EXPECT_NE(report.find(">>> Invalid input file detected when reading call chain ebp = 0012ff13\n"),
              std::string::npos);
    EXPECT_LT(report.find("0012FF10 00401000"), report.find("00000000 00401020 00000004 00000005"));
    EXPECT_EQ(trap.texts()[0].standard_output,
              "Invalid input file detected when reading code call chain ebp = 0012ff13\n");
}

}  // namespace
}  // namespace qmx
