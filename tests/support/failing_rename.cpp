// Preloaded into the tool (LD_PRELOAD) by the tests that need the final rename
// of an output file to fail, as it does in a shared sticky directory for a
// file of another owner: every rename of the process fails with EPERM.
#include <cerrno>

extern "C" int rename(const char*, const char*) {
    errno = EPERM;
    return -1;
}
