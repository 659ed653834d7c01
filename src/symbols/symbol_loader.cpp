#include "symbols/symbol_loader.h"

namespace qmx {

void load_symbol_file(ModuleTable&, std::string_view, std::string_view, std::size_t, OutputStream&) {}

}  // namespace qmx
