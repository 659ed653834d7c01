#include "symbols/module_table.h"

namespace qmx {

// The writer of trap files records a module by its row number (module_index),
// so the order of these rows must agree, row for row, with that writer's table
// and with the names of the symbol files shipped beside the product. Most
// modules carry the common anchor symbol; a few name one of their own. QMXSYS
// stands in two rows, each with a slot and a copy of the symbol file of its own.
const std::array<ModuleRow, MODULE_ROW_COUNT>& module_rows() {
    static constexpr std::array<ModuleRow, MODULE_ROW_COUNT> rows{{
        {"QMXSYS", "qmx_module_anchor"},   // 0
        {"QMXKRN", "krn_entry_point"},     // 1
        {"QMXMEM", "qmx_module_anchor"},   // 2
        {"QMXIO", "qmx_module_anchor"},    // 3
        {"QMXNET", "qmx_module_anchor"},   // 4
        {"QMXLOCK", "qmx_module_anchor"},  // 5
        {"QMXLOG", "qmx_module_anchor"},   // 6
        {"QMXCAT", "qmx_module_anchor"},   // 7
        {"QMXSQL", "sql_dispatch_table"},  // 8
        {"QMXOPT", "opt_plan_root"},       // 9
        {"QMXEXEC", "exec_main_loop"},     // 10
        {"QMXSORT", "qmx_module_anchor"},  // 11
        {"QMXHASH", "qmx_module_anchor"},  // 12
        {"QMXBUF", "qmx_module_anchor"},   // 13
        {"QMXIDX", "qmx_module_anchor"},   // 14
        {"QMXTXN", "qmx_module_anchor"},   // 15
        {"QMXREC", "qmx_module_anchor"},   // 16
        {"QMXAUTH", "qmx_module_anchor"},  // 17
        {"QMXCOMM", "qmx_module_anchor"},  // 18
        {"QMXDRDA", "qmx_module_anchor"},  // 19
        {"QMXODBC", "qmx_module_anchor"},  // 20
        {"QMXJDBC", "qmx_module_anchor"},  // 21
        {"QMXXA", "qmx_module_anchor"},    // 22
        {"QMXUTIL", "qmx_module_anchor"},  // 23
        {"QMXMSG", "qmx_module_anchor"},   // 24
        {"QMXNLS", "qmx_module_anchor"},   // 25
        {"QMXCONV", "qmx_module_anchor"},  // 26
        {"QMXTRC", "trc_buffer_start"},    // 27
        {"QMXDIAG", "qmx_module_anchor"},  // 28
        {"QMXMON", "qmx_module_anchor"},   // 29
        {"QMXSTAT", "qmx_module_anchor"},  // 30
        {"QMXCFG", "cfg_defaults"},        // 31
        {"QMXBKUP", "qmx_module_anchor"},  // 32
        {"QMXRSTR", "qmx_module_anchor"},  // 33
        {"QMXLOAD", "qmx_module_anchor"},  // 34
        {"QMXEXPT", "qmx_module_anchor"},  // 35
        {"QMXIMPT", "qmx_module_anchor"},  // 36
        {"QMXREPL", "qmx_module_anchor"},  // 37
        {"QMXFED", "qmx_module_anchor"},   // 38
        {"QMXUDF", "qmx_module_anchor"},   // 39
        {"QMXSTP", "qmx_module_anchor"},   // 40
        {"QMXTRG", "qmx_module_anchor"},   // 41
        {"QMXLOB", "qmx_module_anchor"},   // 42
        {"QMXXML", "qmx_module_anchor"},   // 43
        {"QMXSPAT", "qmx_module_anchor"},  // 44
        {"QMXTEXT", "qmx_module_anchor"},  // 45
        {"QMXSEC", "qmx_module_anchor"},   // 46
        {"QMXAUDT", "qmx_module_anchor"},  // 47
        {"QMXSCHD", "qmx_module_anchor"},  // 48
        {"QMXAGNT", "qmx_module_anchor"},  // 49
        {"QMXCLI", "cli_entry"},           // 50
        {"QMXAPI", "qmx_module_anchor"},   // 51
        {"QMXEXT", "qmx_module_anchor"},   // 52
        {"QMXSYS", "rtk_second_anchor"},   // 53
    }};
    return rows;
}

const ModuleRow* module_row(std::uint32_t module_index) {
    if (module_index >= MODULE_ROW_COUNT) return nullptr;
    return &module_rows()[module_index];
}

namespace {

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (folded(a[i]) != folded(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string_view> anchor_of_symbol_file(std::string_view file_name) {
    constexpr std::string_view extension = ".dbg";
    if (file_name.size() <= extension.size() ||
        !same_letters(file_name.substr(file_name.size() - extension.size()), extension)) {
        return std::nullopt;
    }
    const std::string_view module = file_name.substr(0, file_name.size() - extension.size());
    for (const ModuleRow& row : module_rows()) {
        if (same_letters(row.module_name, module)) return row.anchor_name;
    }
    return std::nullopt;
}

std::string_view module_name_for_index(std::uint32_t module_index) {
    const ModuleRow* row = module_row(module_index);
    return row != nullptr ? row->module_name : UNKNOWN_MODULE_NAME;
}

}  // namespace qmx
