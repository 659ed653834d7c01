// show and resign over a trap read back from the store, in memory: show
// (text, --brief, --json) is byte for byte the single run of the original
// file with the original symbol directory (relative, absolute, or the
// installation's), whatever its symbol files came to (one found in another
// letter case, missing ones, one of another date), once the files are gone
// too; resign gives each trap the signatures its add gave it; neither makes
// anything in TMPDIR, but for the spool file of a trap too big for memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include "store/sha256.h"
#include "store/stored_names.h"
#include "store_world.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace store_testing;
namespace world = testing::world;

// What is made in a directory while it is watched: each name, with "/" after
// a directory's. Linux only; elsewhere it sees nothing, and the tests check
// only that the directory is empty afterwards.
class MadeInDirectory {
public:
    explicit MadeInDirectory(const std::string& directory) {
#if defined(__linux__)
        descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (descriptor_ >= 0) ::inotify_add_watch(descriptor_, directory.c_str(), IN_CREATE | IN_MOVED_TO);
#else
        (void)directory;
#endif
    }
    ~MadeInDirectory() {
#if defined(__linux__)
        if (descriptor_ >= 0) ::close(descriptor_);
#endif
    }
    MadeInDirectory(const MadeInDirectory&) = delete;
    MadeInDirectory& operator=(const MadeInDirectory&) = delete;

    // The names made since the last call.
    std::vector<std::string> names() {
        std::vector<std::string> made;
#if defined(__linux__)
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = descriptor_ >= 0 ? ::read(descriptor_, buffer, sizeof buffer) : -1;
            if (got <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                std::string name = event->len > 0 ? std::string(event->name) : std::string();
                if ((event->mask & IN_ISDIR) != 0) name += "/";
                // The thread sanitizer's run-time, in the build that has it,
                // makes files of its own there ("tsan.rodata.PID").
                if (!name.starts_with("tsan.")) made.push_back(name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
#endif
        return made;
    }

private:
    int descriptor_ = -1;
};

// The world's symbol files, QMXSQL's named in other letter case.
std::map<std::string, Bytes> directory_files() {
    std::map<std::string, Bytes> files = world::symbol_files();
    files["qmxsql.DBG"] = files.at("QMXSQL.dbg");
    files.erase("QMXSQL.dbg");
    return files;
}

struct TrapCase {
    std::string file;
    Bytes bytes;
};

// A trap with every symbol file found; one whose executable (QMXOTHER) and
// QMXKRN have none; one whose QMXMEM is stamped a day after its file.
std::vector<TrapCase> trap_cases() {
    RecordFields missing = world::sql_read_fault();
    missing.header.exe_path = "C:\\QMX\\BIN\\QMXOTHER.EXE";
    missing.modules.push_back({0, 1, 0x10200000, world::BUILD_TIME, "C:\\QMX\\BIN\\QMXKRN.DLL"});
    RecordFields mismatch = world::sql_read_fault();
    mismatch.header.pid = 2200;
    mismatch.modules.at(1).timestamp += 24ull * 3600 * 10'000'000;
    return {{"found.trp", testing::build_trap_file({world::sql_read_fault(), world::waiting_thread(3020)})},
            {"missing.trp", testing::build_trap_file({missing})},
            {"mismatch.trp", testing::build_trap_file({mismatch, world::waiting_thread(3021)})}};
}

// Where the trap files' symbol files were when they were added.
struct DirectoryForm {
    std::string name;
    std::string folder;  // of the scratch directory, holding the files
    bool named = true;   // -p FOLDER (relative) or its absolute path; else the installation's BIN
    bool absolute = false;
};

const std::vector<DirectoryForm> FORMS = {
    {"relative", "syms"}, {"absolute", "syms", true, true}, {"installation", "inst/BIN", false}};

// The three ways show writes a trap, and the single run's same way.
enum class Form { text, brief, json };
const std::vector<Form> ALL_FORMS = {Form::text, Form::brief, Form::json};

class StoredTrapRuns : public EitherStore {
protected:
    // The tool in the scratch directory with a TMPDIR of the test's own
    // (SQLite's temporary files, which it removes at once, elsewhere), and
    // the installation directory, for that form.
    ToolRun run(const std::vector<std::string>& arguments) const {
        return tool(arguments, {{"TMPDIR", dir.file("tmp")},
                                {"SQLITE_TMPDIR", dir.file("sqlite-tmp")},
                                {"QMX_INSTALL_DIR", dir.file("inst")}});
    }
    std::vector<std::string> symbol_options(const DirectoryForm& form) const {
        if (!form.named) return {};
        return {"-p", form.absolute ? dir.file(form.folder) : form.folder};
    }
    void write_inputs(const DirectoryForm& form) const {
        std::filesystem::create_directories(dir.file(form.folder));
        std::filesystem::create_directories(dir.file("tmp"));
        std::filesystem::create_directories(dir.file("sqlite-tmp"));
        for (const auto& [name, bytes] : directory_files()) dir.write(form.folder + "/" + name, bytes);
        for (const TrapCase& trap : trap_cases()) dir.write(trap.file, trap.bytes);
    }
    // The single run of a trap file in one form: what it writes, and the
    // JSON report's file.
    std::string single(const DirectoryForm& form, const TrapCase& trap, Form shown, std::string& errors) const {
        std::vector<std::string> arguments = symbol_options(form);
        if (shown == Form::brief) arguments.push_back("--brief");
        if (shown == Form::json) arguments.insert(arguments.end(), {"--json", dir.file("single.json")});
        arguments.push_back(trap.file);
        const ToolRun result = run(arguments);
        errors = result.standard_error;
        if (shown != Form::json) return result.written_standard_output;
        return dir.read("single.json").value_or("(no JSON report)");
    }
    static std::vector<std::string> show_arguments(const std::string& store, const TrapCase& trap, Form shown) {
        std::vector<std::string> arguments{"--store", store, "show", store::sha256_hex(trap.bytes)};
        if (shown == Form::brief) arguments.push_back("--brief");
        if (shown == Form::json) arguments.push_back("--json");
        return arguments;
    }
    // The store with every trap added from the form's directory.
    std::string add_traps(const DirectoryForm& form) {
        const std::string store = new_store();
        std::vector<std::string> arguments{"--store", store, "add"};
        const std::vector<std::string> options = symbol_options(form);
        arguments.insert(arguments.end(), options.begin(), options.end());
        for (const TrapCase& trap : trap_cases()) arguments.push_back(trap.file);
        const ToolRun added = run(arguments);
        EXPECT_EQ(added.status, 0) << added.standard_error;
        return store;
    }
    std::vector<std::string> left_in_tmp() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("tmp")))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_P(StoredTrapRuns, ShowIsTheSingleRunOfTheOriginalFilesWithNothingMadeInTmpdir) {
    for (const DirectoryForm& form : FORMS) {
        SCOPED_TRACE(form.name);
        write_inputs(form);
        std::map<std::pair<std::string, Form>, std::pair<std::string, std::string>> expected;
        for (const TrapCase& trap : trap_cases()) {
            for (const Form shown : ALL_FORMS) {
                std::string errors;
                const std::string written = single(form, trap, shown, errors);
                expected[{trap.file, shown}] = {written, errors};
            }
        }
        // What the cases are about shows in the single runs' reports.
        const std::string directory = form.named ? symbol_options(form)[1] + "\\" : dir.file("inst") + "\\BIN\\";
        EXPECT_NE(
            expected.at({"missing.trp", Form::text}).first.find("Can't open " + directory + "QMXOTHER.dbg rc = 2"),
            std::string::npos);
        EXPECT_NE(expected.at({"missing.trp", Form::text}).first.find("Can't open " + directory + "QMXKRN.dbg rc = 2"),
                  std::string::npos);
        EXPECT_NE(expected.at({"mismatch.trp", Form::text}).first.find("WARNING"), std::string::npos);
        EXPECT_NE(expected.at({"found.trp", Form::text}).first.find("DLL <QMXSQL  > is loaded"), std::string::npos);
        EXPECT_NE(expected.at({"found.trp", Form::json}).first.find("\"symbol_directory\""), std::string::npos);

        const std::string store = add_traps(form);
        std::filesystem::remove_all(dir.file(form.folder));
        for (const TrapCase& trap : trap_cases()) std::filesystem::remove(dir.file(trap.file));
        MadeInDirectory made(dir.file("tmp"));
        for (const TrapCase& trap : trap_cases()) {
            for (const Form shown : ALL_FORMS) {
                SCOPED_TRACE(trap.file + " form " + std::to_string(static_cast<int>(shown)));
                const ToolRun shown_run = run(show_arguments(store, trap, shown));
                EXPECT_EQ(shown_run.status, 0) << shown_run.standard_error;
                EXPECT_EQ(shown_run.written_standard_output, expected.at({trap.file, shown}).first);
                EXPECT_EQ(shown_run.standard_error, expected.at({trap.file, shown}).second);
            }
        }
        EXPECT_EQ(made.names(), std::vector<std::string>());
        EXPECT_EQ(left_in_tmp(), std::vector<std::string>());
    }
}

TEST_P(StoredTrapRuns, ResignGivesEveryTrapTheSignaturesOfItsAdd) {
    const DirectoryForm& form = FORMS[0];
    write_inputs(form);
    const std::string store = add_traps(form);
    const auto signatures = [&] {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        std::vector<std::string> lines;
        for (const TrapCase& trap : trap_cases()) {
            const std::optional<store::StoredTrap> stored = crash_store.trap(store::sha256_hex(trap.bytes));
            if (!stored) {
                lines.push_back(trap.file + ": not stored");
                continue;
            }
            lines.push_back(trap.file + ": " + stored->facts.signature + " " + stored->facts.signature_id + " " +
                            store::severity_text(stored->facts.severity, "-"));
            for (const store::StoredRecord& record : stored->facts.records)
                lines.push_back("  " + std::to_string(record.index) + " " + record.signature);
        }
        return lines;
    };
    const std::vector<std::string> added = signatures();
    ASSERT_EQ(added.size(), 8u);
    // Signatures that name symbols: the symbol files are needed again.
    EXPECT_EQ(added[0].rfind("found.trp: ACCESS_VIOLATION_READ | QMXSQL!sql_execute", 0), 0u) << added[0];
    std::filesystem::remove_all(dir.file(form.folder));
    MadeInDirectory made(dir.file("tmp"));
    const ToolRun resigned = run({"--store", store, "resign"});
    EXPECT_EQ(resigned.status, 0) << resigned.standard_error;
    EXPECT_EQ(resigned.standard_output, "Signed 3 traps again; 0 changed signature.\n");
    EXPECT_EQ(signatures(), added);
    EXPECT_EQ(made.names(), std::vector<std::string>());
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>());
}

// A trap of more than 64 MiB (a stack dump of 65 MiB) is read back into a
// spool file in TMPDIR, removed at once: show and resign run over it as
// over a small one. Where no spool file can be made, show says why.
TEST_P(StoredTrapRuns, ATrapTooBigForMemoryIsReadBackIntoASpoolFile) {
    const DirectoryForm& form = FORMS[0];
    write_inputs(form);
    RecordFields big = world::sql_read_fault();
    big.stack_words.resize(std::size_t{65} << 18, 0x0012FF30);
    const TrapCase trap{"big.trp", testing::build_trap_file({big})};
    ASSERT_GT(trap.bytes.size(), std::size_t{65} << 20);
    dir.write(trap.file, trap.bytes);
    std::string errors;
    const std::string expected = single(form, trap, Form::brief, errors);
    EXPECT_NE(expected.find("QMXSQL!sql_execute"), std::string::npos) << expected;
    const std::string store = new_store();
    ASSERT_EQ(run({"--store", store, "add", "-p", form.folder, trap.file}).status, 0);
    std::filesystem::remove_all(dir.file(form.folder));
    std::filesystem::remove(dir.file(trap.file));

    MadeInDirectory made(dir.file("tmp"));
    const ToolRun shown = run(show_arguments(store, trap, Form::brief));
    EXPECT_EQ(shown.status, 0) << shown.standard_error;
    EXPECT_EQ(shown.written_standard_output, expected);
    EXPECT_EQ(shown.standard_error, errors);
    const ToolRun resigned = run({"--store", store, "resign"});
    EXPECT_EQ(resigned.standard_output, "Signed 1 traps again; 0 changed signature.\n");
    const std::vector<std::string> names = made.names();
#if defined(__linux__)
    EXPECT_EQ(names.size(), 2u);  // one each for show and resign
#endif
    for (const std::string& name : names) EXPECT_EQ(name.rfind("qmxtrap-spool-", 0), 0u) << name;
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>());

    std::filesystem::remove(dir.file("tmp"));
    const ToolRun no_spool = run(show_arguments(store, trap, Form::brief));
    EXPECT_EQ(no_spool.status, 12);
    EXPECT_EQ(no_spool.standard_output, "");
    EXPECT_EQ(no_spool.standard_error, "qmxtrap: " + store + ": the bytes of trap " + store::sha256_hex(trap.bytes) +
                                           " could not be spooled to a temporary file in " + dir.file("tmp") +
                                           ": No such file or directory (set TMPDIR to a directory with room)\n");
}

INSTANTIATE_TEST_SUITE_P(Databases, StoredTrapRuns, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         backend_name);

}  // namespace
}  // namespace qmx
