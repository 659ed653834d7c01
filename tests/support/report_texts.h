// Fixed lines of the report that many whole-output tests expect.
#pragma once

#include <string>

namespace qmx::testing {

inline const std::string NO_EXCEPTION =
    "\n\n------------------Exception Record section not present-----------------\n";
inline const std::string NO_CONTEXT = "\n\n------------------Context Record section not present-----------------\n";
inline const std::string REGISTER_HEADING = "\nRegister dump: \n--------------- \n\n";
inline const std::string PLUS_LINE = "\n++++++++++++++++++++++++++++++++++++++++++++\n";
inline const std::string CHAIN_HEADING = "\nStack calling chain: \n--EBP -----EIP-----ARGS-- \n";
inline const std::string STACK_BOTTOM = "\n/*----- Stack Bottom ---*/";
inline const std::string STACK_TOP = "\n/*----- Stack Top -----*/\n";

}  // namespace qmx::testing
