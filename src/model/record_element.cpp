/*
 * Maps the element of a record where a cut fell to fixed text, once as an identifier and once as
 * words to read. Neither function keeps state, and the views they return point at string literals,
 * so they stay valid for the whole run.
 */
#include "model/record_element.h"

namespace qmx {

std::string_view record_element_name(RecordElement element) {
    switch (element) {
        case RecordElement::exception_record:
            return "exception_record";
        case RecordElement::context_record:
            return "context_record";
        case RecordElement::module_entry:
            return "module_entry";
        case RecordElement::code_dump:
            return "code_dump";
        case RecordElement::frame_list:
            return "frame_list";
        case RecordElement::stack_dump:
            // Leaving the switch here gives the final return, which also serves a value outside
            // the enumerators.
            break;
    }
    return "stack_dump";
}

std::string_view record_element_words(RecordElement element) {
    switch (element) {
        case RecordElement::exception_record:
            return "exception record";
        case RecordElement::context_record:
            return "context record";
        case RecordElement::module_entry:
            return "module list";
        case RecordElement::code_dump:
            return "code dump";
        case RecordElement::frame_list:
            return "call chain";
        case RecordElement::stack_dump:
            break;
    }
    return "stack dump";
}

}  // namespace qmx
