#include "symbols/address_resolution.h"

namespace qmx {

void locate_address(const ModuleTable&, std::uint32_t, std::string& location) { location.clear(); }

bool alternative_location(const ModuleTable&, std::uint32_t, std::string_view, std::string&) { return false; }

}  // namespace qmx
