// Preloaded into the tool (LD_PRELOAD) by the tests that count how often a
// run lists a directory: every opendir() of the process appends the path it
// was given, and a line end, to the file QMXTRAP_TEST_LISTING_LOG names.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" DIR* opendir(const char* name) {
    using Opendir = DIR* (*)(const char*);
    static const Opendir next = reinterpret_cast<Opendir>(::dlsym(RTLD_NEXT, "opendir"));
    if (const char* log = std::getenv("QMXTRAP_TEST_LISTING_LOG"); log != nullptr) {
        const int descriptor = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            // One write per line, so that the lines of threads never mix.
            const std::size_t length = std::strlen(name);
            char* line = static_cast<char*>(std::malloc(length + 1));
            if (line != nullptr) {
                std::memcpy(line, name, length);
                line[length] = '\n';
                if (::write(descriptor, line, length + 1) < 0) {
                    // Nothing to do: the test finds the line missing.
                }
                std::free(line);
            }
            ::close(descriptor);
        }
    }
    return next(name);
}
