#include "report/version_report.h"

namespace qmx {

SectionFailure write_version_report(RunState&) { return SectionFailure::none; }

}  // namespace qmx
