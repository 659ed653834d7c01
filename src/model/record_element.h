// The names of the places where a record can be cut.
#pragma once

#include <string_view>

#include "model/record.h"

namespace qmx {

// As the JSON report writes it: "exception_record", ..., "stack_dump".
std::string_view record_element_name(RecordElement element);

// In words, as the brief summary says it: "exception record", ..., "stack dump".
std::string_view record_element_words(RecordElement element);

}  // namespace qmx
