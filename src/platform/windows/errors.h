// Error codes of the Windows forms: the errno values that the rest of the
// tool prints, from Win32 errors and from failed C runtime calls.
#pragma once

#include <string>

#include "platform/windows/win32.h"

namespace qmx {

// The errno value of a Win32 error, as the C runtime's own calls give it.
int errno_of(DWORD error);

// The errno value of a C runtime open of `path` that failed just now, as
// precise as POSIX's: the C runtime says ENOENT for a name too long and
// EACCES for a directory, where Win32 tells them apart.
int open_error(const std::string& path);

}  // namespace qmx
