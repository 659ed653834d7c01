// Symbol files of every kind that is not a plain whole file, under the names
// of six modules: a directory (QMXMEM), a FIFO without a writer (QMXIO), a
// link to a device (QMXNET), an empty file (QMXLOCK), the caller's file cut
// short (QMXLOG) and a link to nothing (QMXOPT).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx::testing {

inline void write_odd_symbol_files(const ScratchDirectory& symbols, const Bytes& cut_file) {
    std::filesystem::create_directory(symbols.file("QMXMEM.dbg"));
#if defined(_WIN32)
    // Windows has no FIFOs, and mingw-w64's C++ library makes no symbolic
    // links: an empty file stands in for the FIFO and for the link to the
    // device (each loads as an empty image), and no file for the link to
    // nothing (which cannot be opened for want of its file).
    symbols.write("QMXIO.dbg", Bytes{});
    symbols.write("QMXNET.dbg", Bytes{});
#else
    if (::mkfifo(symbols.file("QMXIO.dbg").c_str(), 0600) != 0) ADD_FAILURE() << "no FIFO";
    std::filesystem::create_symlink("/dev/null", symbols.file("QMXNET.dbg"));
#endif
    symbols.write("QMXLOCK.dbg", Bytes{});
    symbols.write("QMXLOG.dbg", cut_file);
#if !defined(_WIN32)
    std::filesystem::create_symlink(symbols.file("nothing"), symbols.file("QMXOPT.dbg"));
#endif
}

}  // namespace qmx::testing
