// The names of each input's outputs: the base name less its extension, with
// .2, .3 ... for names taken before (letter case ignored, the summaries'
// names taken from the start), in argument order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/output_names.h"

namespace qmx {
namespace {

// Compares the whole list returned by output_names with the expected one, position by position,
// since names[i] belongs to inputs[i]. A name depends on the inputs before it, so each row is one
// complete call, and reordering its inputs can change what is expected. A separate test covers a
// long run of equal names.
struct NamesCase {
    std::string name;
    std::vector<std::string> inputs;
    std::vector<std::string> names;
};

class OutputNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(OutputNames, AreUniqueInArgumentOrder) { EXPECT_EQ(output_names(GetParam().inputs), GetParam().names); }

// In NumberedNameGivenToo, a.trp takes a and b/a.trp takes a.2; a.2.trp then finds its own base
// name taken and becomes a.2.2, and c/a.trp goes on to a.3. Inputs without a usable name, such as
// an empty string, "/" or "..", share the base name input, while "dir/" still gives dir. A leading
// dot starts no extension, so .hidden stays whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputNames,
    ::testing::Values(
        NamesCase{"BaseNameLessExtension",
                  {"crash.trp", "dir/sub/other.TRP", "C:\\dumps\\win.trp"},
                  {"crash", "other", "win"}},
        NamesCase{"OnlyTheLastExtension", {"a.b.trp", "a.b"}, {"a.b", "a"}},
        NamesCase{"NoExtension", {"crash", "dir/crash"}, {"crash", "crash.2"}},
        NamesCase{"LeadingDot", {".hidden", "dir/.hidden.trp"}, {".hidden", ".hidden.2"}},
        NamesCase{"SameNameInOtherDirectories", {"x/a.trp", "y/a.trp", "z/a.dmp", "a.trp"}, {"a", "a.2", "a.3", "a.4"}},
        NamesCase{"LetterCaseIgnored", {"A.trp", "a.trp", "a.TRP"}, {"A", "a.2", "a.3"}},
        NamesCase{"NumberedNameGivenToo", {"a.trp", "b/a.trp", "a.2.trp", "c/a.trp"}, {"a", "a.2", "a.2.2", "a.3"}},
        NamesCase{"SummariesNames",
                  {"summary.trp", "index.trp", "signatures.trp", "summary.dmp"},
                  {"summary.2", "index.2", "signatures.2", "summary.3"}},
        NamesCase{"NoName",
                  {"", "/", "dir/", ".", "..", "dir\\.."},
                  {"input", "input.2", "dir", "input.3", "input.4", "input.5"}},
        NamesCase{"TrailingSeparators", {"dir//", "dir\\\\"}, {"dir", "dir.2"}},
        NamesCase{"SpecialCharacters", {"a b&<c>.trp", "50%#?.trp"}, {"a b&<c>", "50%#?"}}),
    [](const ::testing::TestParamInfo<NamesCase>& info) { return info.param.name; });

// The size is asserted first because names[999] would be out of range in a shorter list. The first
// name carries no number, so index i has the number i + 1.
TEST(OutputNames, OfManyEqualNamesAreNumberedInOrder) {
    const std::vector<std::string> inputs(1000, "d/same.trp");
    const std::vector<std::string> names = output_names(inputs);
    ASSERT_EQ(names.size(), 1000u);
    EXPECT_EQ(names[0], "same");
    EXPECT_EQ(names[1], "same.2");
    EXPECT_EQ(names[999], "same.1000");
}

}  // namespace
}  // namespace qmx
