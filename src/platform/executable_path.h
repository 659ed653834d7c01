// Where the running executable lies, so that the data files installed with it
// (share/qmxtrap/ of the install tree, and its copy in the build tree) are
// found wherever the tool was installed or copied to.
#pragma once

#include <optional>
#include <string>

namespace qmx {

// The full path of the running executable as this platform names it
// (/proc/self/exe on Linux, GetModuleFileName on Windows); none when the
// platform cannot tell.
std::optional<std::string> executable_path();

}  // namespace qmx
