// The progress line: on a terminal, "files done / total, rate" written over
// itself and ended by a line end; on anything else, nothing. Runs the batch
// in-process, its standard error a pseudo-terminal.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include "batch/batch_run.h"
#include "batch_world.h"

namespace qmx {
namespace {

using namespace batch_testing;

#if !defined(_WIN32)
// Everything the terminal got so far.
std::string drain(int master) {
    std::string text;
    char buffer[4096];
    while (::poll(std::vector<pollfd>{{master, POLLIN, 0}}.data(), 1, 100) > 0) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}
#endif

TEST_F(BatchTest, ShowsProgressOnATerminalOnly) {
#if defined(_WIN32)
    GTEST_SKIP() << "pseudo-terminals are POSIX";
#else
    dir.write("a.trp", read_fault_file(1, EARLY));
    dir.write("write.trp", testing::build_trap_file({write_fault(2, EARLY)}));
    const std::vector<std::string> arguments{"--batch",
                                             "-o",
                                             dir.file("out"),
                                             "-p",
                                             dir.file("syms"),
                                             "-j",
                                             "2",
                                             dir.file("a.trp"),
                                             dir.file("missing.trp"),
                                             dir.file("write.trp")};
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal to be had here";
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    std::string standard_output;
    int status = 0;
    {
        OutputStream out(standard_output);
        OutputStream errors(terminal, false);
        status = run_batch(arguments, out, errors, 1798758000);
    }
    const std::string shown = drain(master);
    ::close(terminal);
    ::close(master);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(standard_output, "");
    // The terminal turns "\n" into "\r\n". The missing file's line takes the
    // progress line's place; the last state stays, with its line end.
    const std::regex expected(
        "(\\rqmxtrap: [0-3]/3 trap files, [0-9]+\\.[0-9] files/s *)*"
        "(\\r +\\r)?qmxtrap: cannot open .*missing\\.trp: No such file or directory\\r\\n"
        "(\\rqmxtrap: [0-3]/3 trap files, [0-9]+\\.[0-9] files/s *)*"
        "\\rqmxtrap: 3/3 trap files, [0-9]+\\.[0-9] files/s *\\r\\n");
    EXPECT_TRUE(std::regex_match(shown, expected)) << shown;

    // Standard error that is no terminal gets the file's line alone.
    std::filesystem::remove_all(dir.file("out"));
    std::string errors_text;
    {
        OutputStream out(standard_output);
        OutputStream errors(errors_text);
        status = run_batch(arguments, out, errors, 1798758000);
    }
    EXPECT_EQ(status, 2);
    EXPECT_EQ(errors_text, "qmxtrap: cannot open " + dir.file("missing.trp") + ": No such file or directory\n");
#endif
}

}  // namespace
}  // namespace qmx
