#include "driver/symbol_directory.h"

#include "platform/install_dir.h"

namespace qmx {

std::string set_up_symbol_directory(const std::string& symbol_path) {
    if (symbol_path.empty()) {
        std::string directory;
        rtk_process_setup(PROCESS_SETUP_VALUE);
        rtk_install_dir(directory);
        return directory + "\\BIN\\";
    }
    if (symbol_path.back() == '\\') return symbol_path;
    return symbol_path + "\\";
}

}  // namespace qmx
