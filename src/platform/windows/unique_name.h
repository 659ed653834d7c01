// Names for new files that only need to differ from those of other runs and
// other files of this run; the files are made with CREATE_NEW, so a clash
// does no harm and is simply tried again.
#pragma once

#include <string>

namespace qmx {

// Six letters and digits, different at every call.
std::string unique_suffix();

}  // namespace qmx
