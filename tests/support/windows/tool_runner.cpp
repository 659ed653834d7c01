// Starting the tool with CreateProcess, and the system time zone, for the
// tests of the Windows build (run under wine).
#include "platform/windows/win32.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "scoped_time_zone.h"
#include "tool_runner.h"

namespace qmx::testing {

namespace {

// Runs the tool as a child process with its three standard handles redirected, and decides whether
// a time zone a test wants can be had here. RunningTool's constructor checks the zone, builds the
// command line and the environment block, opens handles the child inherits, creates the process,
// and last starts a thread that feeds a piped input. Afterwards wait() or the destructor lets the
// process end before joining that thread, which may be blocked on a full pipe until then. Failed
// Win32 calls mostly become exceptions through system_error, which reads GetLastError and so must
// run before another call changes it.
std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + " failed: Win32 error " + std::to_string(::GetLastError()));
}

// Wine's ntdll exports wine_get_version and that of Windows does not, so finding the export tells
// the two apart.
bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether a CTest entry starts this program in `zone` (tests/CMakeLists.txt).
bool has_zone_entry(const std::string& zone) {
    const char* entries = std::getenv("QMXTRAP_ZONE_ENTRIES");
    if (entries == nullptr) return false;
    // Bars around both the list and the zone make only whole entries match: in "|UTC0|EST5EDT|" a
    // search for "|EST5|" finds nothing, though EST5 begins an entry.
    const std::string all = std::string("|") + entries + "|";
    return all.find("|" + zone + "|") != std::string::npos;
}

bool is_utc(const std::string& zone) { return zone == "UTC" || zone == "UTC0"; }

// Standard time at UTC, and no daylight time.
bool system_zone_is_utc() {
    TIME_ZONE_INFORMATION zone{};
    if (::GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return false;
    // A DaylightDate month of 0 means the zone has no daylight time, and its DaylightBias then
    // does not matter.
    return zone.Bias == 0 && zone.StandardBias == 0 && (zone.DaylightDate.wMonth == 0 || zone.DaylightBias == 0);
}

// One argument as the C runtime's command-line parser reads it back: quoted
// when it is empty or holds blanks or quotes, with the backslashes before a
// quote doubled.
std::string quoted(const std::string& argument) {
    // Backslashes alone need no quoting: the parser takes them literally unless a quote follows.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string result = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known. Before a quote, n of them
        // become 2n+1, the odd one escaping the quote itself: one backslash and a quote come out
        // as three backslashes and a quote. Before another character they go out as they were.
        result.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        result += c;
    }
    // Trailing backslashes stand before the closing quote, so they are doubled or they would
    // escape it: "C:\my dir\" gets two at its end.
    result.append(2 * backslashes, '\\');
    return result + "\"";
}

std::vector<std::string> inherited_environment() {
    std::vector<std::string> result;
    char* block = ::GetEnvironmentStringsA();
    if (block == nullptr) return result;
    // The block is a run of NUL-terminated strings closed by an empty one, so the walk stops at
    // the first empty entry. Each entry is copied, since the block is freed right after.
    for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) result.emplace_back(entry);
    ::FreeEnvironmentStringsA(block);
    return result;
}

// The environment block of the tool, sorted by name as Windows keeps it.
std::string environment_block(std::vector<std::string> entries) {
    // Variable names ignore case on Windows, so the order is taken from upper-case copies; the
    // entries themselves keep their case.
    const auto upper = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    std::sort(entries.begin(), entries.end(),
              [&](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
    std::string block;
    for (const std::string& entry : entries) block.append(entry).push_back('\0');
    // One more NUL after the last entry's own ends the block: A=1 and B=2 give "A=1", NUL, "B=2",
    // NUL, NUL.
    block.push_back('\0');
    return block;
}

// A handle that the tool inherits.
class InheritedHandle {
public:
    InheritedHandle() = default;
    explicit InheritedHandle(HANDLE handle) : handle_(handle) {}
    ~InheritedHandle() { close(); }
    // Not copyable, as two owners would close the same handle twice.
    InheritedHandle(const InheritedHandle&) = delete;
    InheritedHandle& operator=(const InheritedHandle&) = delete;
    // Takes ownership of the new handle and closes the one held before.
    InheritedHandle& operator=(HANDLE handle) {
        close();
        handle_ = handle;
        return *this;
    }
    HANDLE get() const { return handle_; }
    void close() {
        // Null and INVALID_HANDLE_VALUE both stand for no handle. Resetting to null afterwards
        // makes a second close(), such as the destructor's, do nothing.
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// Handles from CreateFile and CreatePipe pass to a child only when they are marked inheritable;
// the TRUE here does that.
SECURITY_ATTRIBUTES inheritable() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

HANDLE open_for_child(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    const HANDLE file = ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                      disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileA reports failure with INVALID_HANDLE_VALUE, not with null.
    if (file == INVALID_HANDLE_VALUE) throw system_error("opening " + path);
    return file;
}

std::string full_path(const char* path) {
    char full[MAX_PATH * 4];
    const DWORD length = ::GetFullPathNameA(path, sizeof full, full, nullptr);
    // On success the length leaves out the final NUL; when the buffer is too small it is the size
    // needed. A length that reaches the buffer's size therefore means that nothing usable was
    // written.
    if (length == 0 || length >= sizeof full) throw system_error(std::string("finding ") + path);
    return std::string(full, length);
}

// The name of a file the tool is given, as the test names it.
std::string file_for_tool(const std::string& name, const ToolOptions& options) {
    const std::filesystem::path path(name);
    // This process opens the file itself, so a relative name must be joined to the tool's working
    // directory: "in.trp" with "C:\t" gives "C:\t\in.trp".
    if (path.is_absolute() || options.working_directory.empty()) return name;
    return (std::filesystem::path(options.working_directory) / path).string();
}

// Copies the file into the pipe's writing end and closes both; ends early
// when the tool stops reading (a failed write).
void feed_pipe(const std::string& path, HANDLE writing) {
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file that cannot be opened leaves the pipe closed with nothing written, which the tool
    // sees as empty input.
    if (file != INVALID_HANDLE_VALUE) {
        std::vector<char> buffer(1 << 20);
        DWORD got = 0;
        while (::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
            DWORD written = 0;
            DWORD done = 0;
            // A write may take only part of the chunk, so the loop goes on from `done`. A failed
            // write leaves done below got, and that ends the outer loop as well.
            while (done < got && ::WriteFile(writing, buffer.data() + done, got - done, &written, nullptr)) {
                done += written;
            }
            if (done < got) break;
        }
        ::CloseHandle(file);
    }
    ::CloseHandle(writing);
}

// Applies only when the test sets TZ for the tool. It throws logic_error because the mistake is
// then in the test, which should have skipped.
void check_time_zone(const ToolOptions& options) {
    const auto zone = options.environment.find("TZ");
    if (zone == options.environment.end()) return;
    if (const std::optional<std::string> reason = time_zone_unavailable(zone->second)) {
        throw std::logic_error("the tool cannot run in the zone " + zone->second + " here (" + *reason +
                               "): the test must begin with QMX_REQUIRE_TIME_ZONE");
    }
}

}  // namespace

// No value means that the zone can be had; otherwise the text says why not. UTC is judged by the
// system's zone, on Windows and wine alike. Another zone is possible only under wine, and only
// when this process was itself started with exactly that TZ.
std::optional<std::string> time_zone_unavailable(const std::string& zone) {
    if (is_utc(zone)) {
        if (system_zone_is_utc()) return std::nullopt;
        return std::string(
            "needs the system's time zone to be UTC, as it is in the CTest entries that start this "
            "program with TZ=UTC0");
    }
    if (!under_wine()) return "needs the time zone " + zone + ": Windows takes the zone from the system, never from TZ";
    const char* started_with = std::getenv("TZ");
    if (started_with != nullptr && zone == started_with) return std::nullopt;
    const std::string needs = "needs the time zone " + zone + ", which wine takes from the TZ a process starts with: ";
    if (has_zone_entry(zone)) return needs + "it runs in the CTest entry that starts this program with TZ=" + zone;
    return needs + "no CTest entry starts this program with it (tests/CMakeLists.txt says why)";
}

// Sets nothing: it only checks that the zone already holds, and throws otherwise.
ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
    if (const std::optional<std::string> reason = time_zone_unavailable(zone)) {
        throw std::logic_error(*reason + ": the test must begin with QMX_REQUIRE_TIME_ZONE");
    }
}

std::optional<std::string> unbounded_memory_reason() {
    // Judged by the pointer size of this test program, not by looking at the tool.
    if (sizeof(void*) == 4) return std::nullopt;
    return std::string(
        "no memory limit for the tool: wine enforces none, and a 64-bit tool has no 2 GiB address "
        "space to bound it");
}

// What the file system has set aside for the file: its allocation, which
// GetCompressedFileSize gives for sparse and compressed files alike.
std::optional<std::uint64_t> allocated_size(const std::string& path) {
    DWORD high = 0;
    const DWORD low = ::GetCompressedFileSizeA(path.c_str(), &high);
    // INVALID_FILE_SIZE can also be the true low half of a large size, so it means failure only
    // together with an error code.
    if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return std::nullopt;
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

ScratchDirectory::ScratchDirectory() {
    static std::atomic<unsigned> made{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = "qmxtrap-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(made++) + "-" + std::to_string(::GetTickCount64() % 100000);
        const std::string candidate = (base / name).string();
        // Creating the directory is also the test for a free name, so no other process can take it
        // in between. Only a name already in use leads to another attempt, with the counter moved
        // on; other errors throw at once.
        if (::CreateDirectoryA(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) throw system_error("creating " + candidate);
    }
    throw std::runtime_error("no scratch directory could be made");
}

RunningTool::RunningTool(const std::vector<std::string>& arguments, const ToolOptions& options) {
    if (!options.wrapper.empty()) {
        throw std::logic_error("wrappers such as prlimit are POSIX commands: the test must skip on Windows");
    }
    check_time_zone(options);

    const std::string out_path = capture_.file("stdout");
    const std::string err_path = capture_.file("stderr");

    const std::string executable = full_path(QMXTRAP_EXECUTABLE);
    // The executable's path comes first because the C runtime reads argv[0] from the command line.
    std::string command_line = quoted(executable);
    for (const std::string& argument : arguments) command_line += " " + quoted(argument);
    std::string environment = environment_block(child_environment(inherited_environment(), options, true));

    InheritedHandle input;
    HANDLE feeding = nullptr;  // the pipe's writing end, which only this process has
    switch (options.standard_input) {
        case ToolOptions::StandardInput::null_device:
            input = open_for_child("NUL", GENERIC_READ, OPEN_EXISTING);
            break;
        case ToolOptions::StandardInput::file:
            input = open_for_child(file_for_tool(options.standard_input_file, options), GENERIC_READ, OPEN_EXISTING);
            break;
        case ToolOptions::StandardInput::pipe: {
            SECURITY_ATTRIBUTES attributes = inheritable();
            HANDLE reading = nullptr;
            if (!::CreatePipe(&reading, &feeding, &attributes, 1 << 16)) throw system_error("CreatePipe");
            // A writing end in the tool would keep its standard input from ever ending.
            ::SetHandleInformation(feeding, HANDLE_FLAG_INHERIT, 0);
            input = reading;
            break;
        }
    }
    InheritedHandle output;
    switch (options.standard_output) {
        case ToolOptions::StandardOutput::captured:
            output = open_for_child(out_path, GENERIC_WRITE, CREATE_ALWAYS);
            break;
        case ToolOptions::StandardOutput::closed:
            // The handle stays null while STARTF_USESTDHANDLES is set, so the tool starts without
            // a standard output.
            break;  // no handle at all
        case ToolOptions::StandardOutput::broken_pipe: {
            // A pipe whose reading end is closed before the tool writes to it.
            SECURITY_ATTRIBUTES attributes = inheritable();
            HANDLE reading = nullptr;
            HANDLE writing = nullptr;
            if (!::CreatePipe(&reading, &writing, &attributes, 0)) throw system_error("CreatePipe");
            ::CloseHandle(reading);
            output = writing;
            break;
        }
        case ToolOptions::StandardOutput::appended_to_file:
            // As the shell's ">>": every write goes to the end of the file.
            output = open_for_child(options.standard_output_file, FILE_APPEND_DATA, OPEN_ALWAYS);
            break;
    }
    InheritedHandle error(open_for_child(err_path, GENERIC_WRITE, CREATE_ALWAYS));

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = error.get();
    PROCESS_INFORMATION process{};
    const char* directory = options.working_directory.empty() ? nullptr : options.working_directory.c_str();
    if (!::CreateProcessA(executable.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                          directory, &startup, &process)) {
        // Built before the pipe is closed, since CloseHandle could replace the error code that the
        // message reports.
        const std::runtime_error failure = system_error("starting " + executable);
        if (feeding != nullptr) ::CloseHandle(feeding);
        throw failure;
    }
    ::CloseHandle(process.hThread);
    process_ = reinterpret_cast<std::intptr_t>(process.hProcess);
    // The thread takes over the writing end and closes it. This process's copy of the reading end
    // goes with `input` when the constructor returns, which leaves the tool as its holder; once
    // the tool ends, a blocked write fails and the thread can finish.
    if (feeding != nullptr) {
        feeder_ = std::thread(feed_pipe, file_for_tool(options.standard_input_file, options), feeding);
    }
}

RunningTool::~RunningTool() {
    const HANDLE process = reinterpret_cast<HANDLE>(process_);
    // Without a wait() the tool may still be running, perhaps waiting for input, so it is ended
    // first; otherwise the join below could block.
    if (!waited_) {
        ::TerminateProcess(process, 1);
        ::WaitForSingleObject(process, INFINITE);
    }
    if (feeder_.joinable()) feeder_.join();  // the tool's end ends its writes
    ::CloseHandle(process);
}

void RunningTool::send_signal(int) const {
    throw std::logic_error("Windows has no signals: the test must skip on Windows");
}

ToolRun RunningTool::wait() {
    const HANDLE process = reinterpret_cast<HANDLE>(process_);
    ::WaitForSingleObject(process, INFINITE);
    // Tells the destructor that the process has ended and must not be terminated.
    waited_ = true;
    if (feeder_.joinable()) feeder_.join();
    DWORD exit_code = 0;
    ::GetExitCodeProcess(process, &exit_code);
    ToolRun run;
    run.status = static_cast<int>(exit_code);
    // Read only after the process has ended, when the captured files are complete.
    read_outputs(run);
    return run;
}

}  // namespace qmx::testing
