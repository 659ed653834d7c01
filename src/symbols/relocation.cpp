#include "symbols/relocation.h"

namespace qmx {

void relocate_module(ModuleRecord&, std::optional<std::string_view>, std::uint32_t) {}

}  // namespace qmx
