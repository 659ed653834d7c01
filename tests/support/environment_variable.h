// Setting and removing environment variables of the test process.
#pragma once

#include <cstdlib>
#include <string>

namespace qmx::testing {

// On Windows an empty value removes the variable, as the C runtime has it.
inline void set_environment_variable(const std::string& name, const std::string& value) {
#if defined(_WIN32)
    ::_putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void remove_environment_variable(const std::string& name) {
#if defined(_WIN32)
    ::_putenv_s(name.c_str(), "");
#else
    ::unsetenv(name.c_str());
#endif
}

}  // namespace qmx::testing
