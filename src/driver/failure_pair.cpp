/*
 * Reports a record that is cut short, once on standard output and once in the report, and turns
 * the failed section into the end of the run.
 */
#include "driver/failure_pair.h"

#include "driver/exit_status.h"

namespace qmx {

namespace {

// Both texts are written out rather than one built from the other, because they differ by more
// than the ">>> " prefix: the module entry's standard output line has a space before its newline.
struct FailureText {
    const char* standard_output;
    const char* report;
};

FailureText failure_text(SectionFailure failure) {
    switch (failure) {
        case SectionFailure::exception_record:
            return {"Invalid input file detected when reading exception record\n",
                    ">>> Invalid input file detected when reading exception record\n"};
        case SectionFailure::context_record:
            return {"Invalid input file detected when reading context record\n",
                    ">>> Invalid input file detected when reading context record\n"};
        case SectionFailure::code_dump:
            return {"Invalid input file detected when reading code dump section\n",
                    ">>> Invalid input file detected when reading code dump section\n"};
        case SectionFailure::stack_dump:
            return {"Invalid input file detected when reading stack dump section\n",
                    ">>> Invalid input file detected when reading stack dump section\n"};
        case SectionFailure::module_entry:
            return {"Invalid input file detected when reading DLL details \n",
                    ">>> Invalid input file detected when reading DLL details\n"};
        case SectionFailure::none:
            break;
    }
    // Reached for `none`, which gives two empty texts.
    return {"", ""};
}

}  // namespace

// Call it only for a real failure: `none` would write empty text and still return
// record_cut_short, as does each section except module_entry.
RunEnd write_failure_pair(RunState& state, SectionFailure failure) {
    const FailureText text = failure_text(failure);
    state.out.write(text.standard_output);
    state.report.write(text.report);
    return failure == SectionFailure::module_entry ? RunEnd::module_entry_cut_short : RunEnd::record_cut_short;
}

}  // namespace qmx
