/*
 * Looks the installation directory up in the environment on each call; the setup step does nothing
 * here.
 */
#include "platform/install_dir.h"

#include <cstdlib>

namespace qmx {

int rtk_process_setup(std::uint32_t /*value*/) { return 0; }

int rtk_install_dir(std::string& directory) {
    const char* setting = std::getenv(INSTALL_DIR_VARIABLE);
    directory = setting != nullptr ? setting : "";
    return 0;
}

}  // namespace qmx
