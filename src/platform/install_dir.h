// Where the product is installed. On this platform the installation directory
// is a setting: the environment variable QMX_INSTALL_DIR.
#pragma once

#include <cstdint>
#include <string>

namespace qmx {

inline constexpr std::uint32_t PROCESS_SETUP_VALUE = 0x68211;
inline constexpr const char* INSTALL_DIR_VARIABLE = "QMX_INSTALL_DIR";

// Prepares the process for rtk_install_dir. Nothing is read back.
int rtk_process_setup(std::uint32_t value);

// Replaces `directory` with the installation directory, without a trailing
// separator added; empty when QMX_INSTALL_DIR is unset or empty.
int rtk_install_dir(std::string& directory);

}  // namespace qmx
