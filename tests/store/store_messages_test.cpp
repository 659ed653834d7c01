// What the store's commands say, on SQLite and PostgreSQL: add names each
// damaged file with how it was cut short and counts the traps stored
// without a symbol file, module by module; search finds a part of a symbol
// name in any letter case, as the server's search page does, and says so
// on a miss (status 1); signature lists each trap with its dump time,
// release, source and name.
#include <gtest/gtest.h>

#include <filesystem>

#include "store_world.h"

namespace qmx {
namespace {

using namespace store_testing;

const std::string SAMPLE_ID = "7fa4c57b013a1941abc6ed5d505cb4d1020290e4d03ff6a1530aefe02add197b";
const std::string AGAIN_ID = "2f78d6e9e620df8b1ad850c9d58e93fdca69fd591c8a94abe9c9dc97f37ee968";

class StoreMessages : public EitherStore {
protected:
    // Runs in the source tree, where the examples' relative names hold.
    ToolRun in_source(std::vector<std::string> arguments) const {
        ToolOptions options;
        options.working_directory = QMXTRAP_SOURCE_DIR;
        options.environment.emplace("TZ", "UTC0");
        return run_tool(arguments, options);
    }
    // A symbol directory of the test's own with some of the examples' files.
    std::string symbols_with(const std::vector<std::string>& modules) const {
        const std::string symbols = dir.file("symbols");
        std::filesystem::create_directory(symbols);
        for (const std::string& module : modules) {
            std::filesystem::copy_file(std::string(QMXTRAP_SOURCE_DIR) + "/examples/symbols/" + module + ".dbg",
                                       symbols + "/" + module + ".dbg");
        }
        return symbols;
    }
};

TEST_P(StoreMessages, AddNamesTheDamagedFilesAndTheModulesWithoutASymbolFile) {
    const std::string store = new_store();
    const std::string symbols = symbols_with({"QMXSQL", "QMXSRV", "QMXSYS"});
    const ToolRun added = in_source({"--store", store, "add", "-p", symbols, "examples/sample.trp",
                                     "examples/cut-short.trp", "examples/sample-again.trp"});
    EXPECT_EQ(added.status, 1);
    EXPECT_EQ(added.standard_output, "Stored 3 traps in " + store + ".\n");
    EXPECT_EQ(added.standard_error,
              "qmxtrap: examples/cut-short.trp: stored damaged: cut short in the stack dump\n"
              "qmxtrap: 3 traps stored without a symbol file for QMXMEM\n"
              "qmxtrap: 3 traps stored without a symbol file for QMXNET\n");
    // Traps already stored are not counted again; one trap is "1 trap".
    const ToolRun again =
        in_source({"--store", store, "add", "-p", symbols, "examples/sample.trp", "examples/null-read.trp"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.standard_error, "qmxtrap: examples/sample.trp: already stored as " + SAMPLE_ID +
                                        "\n"
                                        "qmxtrap: 1 trap stored without a symbol file for QMXMEM\n"
                                        "qmxtrap: 1 trap stored without a symbol file for QMXNET\n");
    // With every symbol file, only the damaged file is named.
    const std::string other = new_store();
    const ToolRun whole = in_source({"--store", other, "add", "-p", "examples/symbols", "examples/cut-short.trp"});
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(whole.standard_error,
              "qmxtrap: examples/cut-short.trp: stored damaged: cut short in the stack dump\n"
              "qmxtrap: 1 trap stored with another time stamp's symbol file for QMXMEM\n");
}

TEST_P(StoreMessages, SearchFindsAPartOfASymbolInAnyCaseAndSaysSoOnAMiss) {
    const std::string store = new_store();
    ASSERT_EQ(in_source({"--store", store, "add", "-p", "examples/symbols", "examples/sample.trp",
                         "examples/sample-again.trp"})
                  .status,
              0);
    const ToolRun whole = in_source({"--store", store, "search", "sql_execute"});
    EXPECT_EQ(whole.status, 0) << whole.standard_error;
    ASSERT_FALSE(whole.standard_output.empty());
    // A part of the name, in another case, finds the same frames.
    const ToolRun part = in_source({"--store", store, "search", "SQL_EXEC"});
    EXPECT_EQ(part.status, 0) << part.standard_error;
    EXPECT_EQ(part.standard_output, whole.standard_output);
    EXPECT_EQ(part.standard_error, "");
    EXPECT_NE(part.standard_output.find(AGAIN_ID + "  record 0 frame 0  QMXSQL!sql_execute\n"), std::string::npos)
        << part.standard_output;
    // A part that several symbols hold finds each, with its own name.
    const nlohmann::json several = store_answer(in_source({"--store", store, "search", "E", "--json"}).standard_output);
    std::set<std::string> names;
    for (const nlohmann::json& frame : several.at("frames")) names.insert(frame.at("symbol").get<std::string>());
    EXPECT_GT(names.size(), 1u) << several.dump();
    EXPECT_TRUE(names.contains("sql_execute")) << several.dump();
    for (const std::string& name : names) EXPECT_NE(name.find('e'), std::string::npos) << name;

    const ToolRun miss = in_source({"--store", store, "search", "no_such_symbol"});
    EXPECT_EQ(miss.status, 1);
    EXPECT_EQ(miss.standard_output, "");
    EXPECT_EQ(miss.standard_error, "qmxtrap: no frame names no_such_symbol\n");
    const ToolRun miss_json = in_source({"--store", store, "search", "no_such_symbol", "--json"});
    EXPECT_EQ(miss_json.status, 1);
    EXPECT_EQ(store_answer(miss_json.standard_output).at("frames"), nlohmann::json::array());
    EXPECT_EQ(miss_json.standard_error, "qmxtrap: no frame names no_such_symbol\n");
    // The status table says so.
    const ToolRun help = in_source({"--store", store, "search", "--help"});
    EXPECT_NE(help.standard_output.find("show: the trap is damaged;\n      search: no frame matched\n"),
              std::string::npos)
        << help.standard_output;
}

TEST_P(StoreMessages, SignatureListsEachTrapWithItsDumpTimeReleaseSourceAndName) {
    const std::string store = new_store();
    ASSERT_EQ(
        in_source({"--store", store, "add", "-p", "examples/symbols", "--source", "lab 2", "examples/sample-again.trp"})
            .status,
        0);
    ASSERT_EQ(in_source({"--store", store, "add", "-p", "examples/symbols", "examples/sample.trp"}).status, 0);
    const ToolRun text = in_source({"--store", store, "signature", "34598b00"});
    EXPECT_EQ(text.status, 0) << text.standard_error;
    const std::size_t traps = text.standard_output.find("\nTraps\n");
    ASSERT_NE(traps, std::string::npos) << text.standard_output;
    EXPECT_EQ(text.standard_output.substr(traps),
              "\nTraps\n"
              "  " +
                  SAMPLE_ID +
                  "  2026-12-01T22:14:03.512  001a  -  examples/sample.trp\n"
                  "  " +
                  AGAIN_ID + "  2027-02-01T10:20:30.400  001a  lab 2  examples/sample-again.trp\n");
    const nlohmann::json json =
        store_answer(in_source({"--store", store, "signature", "34598b00", "--json"}).standard_output);
    // The sample's symbol files: QMXMEM's of another time stamp.
    const std::string symbol_files = R"([
        {"slot": 0, "module": "QMXSYS", "state": "found", "reason": null,
         "trap_time_stamp": null, "symbol_file_time_stamp": null},
        {"slot": 2, "module": "QMXMEM", "state": "other_stamp", "reason": null,
         "trap_time_stamp": "2026-11-30T18:42:10Z", "symbol_file_time_stamp": "2026-10-02T07:15:00Z"},
        {"slot": 4, "module": "QMXNET", "state": "found", "reason": null,
         "trap_time_stamp": null, "symbol_file_time_stamp": null},
        {"slot": 8, "module": "QMXSQL", "state": "found", "reason": null,
         "trap_time_stamp": null, "symbol_file_time_stamp": null},
        {"slot": 54, "module": "QMXSRV", "state": "found", "reason": null,
         "trap_time_stamp": null, "symbol_file_time_stamp": null}])";
    EXPECT_EQ(json.at("signature").at("trap_list"), nlohmann::json::parse(R"([
        {"trap_id": ")" + SAMPLE_ID + R"(", "name": "examples/sample.trp", "dump_time": "2026-12-01T22:14:03.512",
         "release": "001a", "source": "", "symbol_files": )" + symbol_files +
                                                                          R"(},
        {"trap_id": ")" + AGAIN_ID + R"(", "name": "examples/sample-again.trp",
         "dump_time": "2027-02-01T10:20:30.400", "release": "001a", "source": "lab 2",
         "symbol_files": )" + symbol_files + R"(}])"));
    EXPECT_EQ(json["signature"].at("trap_ids"), nlohmann::json::array({SAMPLE_ID, AGAIN_ID}));
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreMessages, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         backend_name);

}  // namespace
}  // namespace qmx
