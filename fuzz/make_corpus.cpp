// Writes the fuzz targets' seed corpora into the fuzz directory: for
// fuzz_report (corpus/), trap files and symbol files made with the tests'
// builder, packed in its input layout; for fuzz_known_issues,
// fuzz_signature_lists, fuzz_symbol_file and fuzz_server_request
// (corpus-known-issues/, corpus-signature-lists/, corpus-symbol-file/,
// corpus-server-request/), inputs in their layouts. The seeds of
// fuzz_import are exports the tool writes (fuzz/make_import_corpus.sh).
//
//   make_corpus <fuzz directory>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "signature/signature_rules.h"
#include "trap_builder.h"

namespace {

using namespace qmx::testing;

// Shared by the symbol files and the module entries so that their times agree, except where a seed
// shifts one on purpose.
const std::uint64_t STAMP = file_time_of(2026, 11, 30, 18, 42, 10);

Bytes pack(const std::vector<Bytes>& symbol_files, const Bytes& trap) { return pack_fuzz_input(symbol_files, trap); }

Bytes executable_symbols() {
    return build_symbol_file(STAMP, {{0x1000, "main", "qmxsrv.c"}, {0x1800, "dispatch_request", "dispatch.c"}});
}

// The anchor's offset 0x1000 pairs with the anchor address 0x10001000 in full_record, which puts
// the module at 0x10000000. The last two records share offset 0x2400, so one address has two
// names.
Bytes qmxsys_symbols() {
    return build_symbol_file(STAMP, {{0x1000, "qmx_module_anchor", "rtkinit.c"},
                                     {0x2000, "rtkxhndl", "rtkxhndl.c"},
                                     {0x2400, "rtk_raise_trap", "rtkxhndl.c"},
                                     {0x2400, "rtk_raise_alias", "rtkxhndl.c<x>"}});
}

Bytes code_bytes() {
    return Bytes{0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x8B, 0x45, 0x08, 0xF3, 0xA5, 0xE8,
                 0x10, 0x00, 0x00, 0x00, 0x8B, 0x11, 0x0F, 0x0B, 0xC3, 0xFF, 0xFF, 0x62};
}

// The base that most other seeds change in a field or two, so an edit here reaches them too. The
// eip is 0x10 past code_address, at byte 16 of the 24 code bytes, and at offset 0x2010 in QMXSYS,
// 0x10 into rtkxhndl.
RecordFields full_record() {
    RecordFields record;
    record.exception = ExceptionFields{};
    record.context = ContextFields{};
    record.context->eip = 0x10002010;
    record.header.code_address = 0x10002000;
    record.code = code_bytes();
    record.modules = {{0, 0, 0x10001000, STAMP, "C:\\QMX\\BIN\\QMXSYS.DLL"},
                      {0, 1, 0, STAMP, "C:\\QMX\\BIN\\QMXKRN.DLL"},
                      {0, 60, 0x1000, STAMP, "C:\\QMX\\BIN\\ODD.DLL"}};
    // Frame pointer, return address and three arguments. The third frame pointer is lower than the
    // second and not a multiple of four, so the chain does not simply climb.
    record.frames = {{0x0012FF30, 0x00401810, 1, 2, 3},
                     {0x0012FF50, 0x10002050, 0, 0, 0x00401004},
                     {0x0012FF4A, 0x10002050, 0, 0, 0},
                     {0, 0x00401004, 0, 0, 0}};
    // The second and third words repeat the return address and frame pointer of the second frame.
    record.stack_words = {0x64636261, 0x10002050, 0x0012FF50, 0x7F201F80, 0xFF};
    return record;
}

// Sets stack words alone; everything else keeps the defaults of RecordFields.
RecordFields plain_record() {
    RecordFields record;
    record.stack_words = {1, 2, 3, 4};
    return record;
}

// All four symbol files, each module relocated by its own anchor, QMXMEM's
// file a minute older than its module; the failing instruction in QMXKRN,
// frames returning into every module.
Bytes every_slot_input() {
    const Bytes qmxsys = build_symbol_file(STAMP, {{0x1000, "qmx_module_anchor", "rtkinit.c"},
                                                   {0x1800, "rtk_second_anchor", "rtkinit.c"},
                                                   {0x2000, "rtkxhndl", "rtkxhndl.c"}});
    // Has no qmx_module_anchor: krn_entry_point at 0x1000 is what matches the module's anchor
    // address 0x20001000, giving the base 0x20000000.
    const Bytes qmxkrn = build_symbol_file(
        STAMP,
        {{0x0800, "krn_start", "krn.c"}, {0x1000, "krn_entry_point", "krn.c"}, {0x1400, "krn_fault", "krnfault.c"}});
    // The stamp counts units of 100 ns, so 600,000,000 of them make the minute.
    const Bytes qmxmem = build_symbol_file(STAMP - 600'000'000,
                                           {{0x1000, "qmx_module_anchor", "mem.c"}, {0x1100, "mem_alloc", "mem.c"}});
    RecordFields record = full_record();
    // Offset 0x1402 in QMXKRN, two bytes into krn_fault and into the code dump.
    record.context->eip = 0x20001402;
    record.header.code_address = 0x20001400;
    // QMXSYS.DLL is listed twice, and the entry with index 53 fits the second anchor: 0x40001800 -
    // 0x1800 = 0x40000000. The frame returning to 0x40002010 is then 0x10 into rtkxhndl.
    record.modules = {{0, 0, 0x10001000, STAMP, "C:\\QMX\\BIN\\QMXSYS.DLL"},
                      {0, 1, 0x20001000, STAMP, "C:\\QMX\\BIN\\QMXKRN.DLL"},
                      {0, 2, 0x30001000, STAMP, "C:\\QMX\\BIN\\QMXMEM.DLL"},
                      {0, 53, 0x40001800, STAMP, "C:\\QMX\\BIN\\QMXSYS.DLL"}};
    record.frames = {{0x0012FF10, 0x00401804, 0, 0, 0},
                     {0x0012FF20, 0x20001410, 0, 0, 0},
                     {0x0012FF30, 0x30001104, 0, 0, 0},
                     {0x0012FF40, 0x40002010, 0, 0, 0x20000810}};
    return pack({executable_symbols(), qmxsys, qmxkrn, qmxmem}, build_trap_file({record}));
}

// A symbol file of 300 records, enough for several blocks and groups of the
// symbol index, with the failing instruction and frames among them.
Bytes many_symbols_input() {
    std::vector<SymbolFields> symbols;
    for (int i = 0; i < 300; ++i) {
        // The first symbol has to carry the anchor name, as the module is placed by it.
        const std::string name = i == 0 ? "qmx_module_anchor" : "s" + std::to_string(i);
        symbols.push_back({static_cast<std::uint32_t>(0x1000 + 0x10 * i), name, i % 8 < 4 ? "a.c" : "b.c"});
    }
    RecordFields record = full_record();
    // Offset 0x1A38 is 8 bytes into s163, since 0x1000 + 0x10 * 163 = 0x1A30.
    record.context->eip = 0x10001A38;
    record.header.code_address = 0x10001A30;
    record.modules = {{0, 0, 0x10001000, STAMP, "C:\\QMX\\BIN\\QMXSYS.DLL"}};
    // These return 4 bytes into the anchor symbol, 12 bytes into s243, and past the last symbol,
    // s299 at 0x22B0.
    record.frames = {{0x0012FF30, 0x10001004, 0, 0, 0},
                     {0x0012FF40, 0x10001F3C, 0, 0, 0},
                     {0x0012FF50, 0x10002BC0, 0, 0, 0}};
    // The empty first file fills the executable's slot, so that the symbols land in the slot of
    // QMXSYS.
    return pack({Bytes{}, build_symbol_file(STAMP, symbols)}, build_trap_file({record}));
}

// A brief summary as long as it may be: a failing record whose chain is cut
// to fit its part, with the severity's line on top, then more other records
// than the summary lists.
Bytes long_brief_input() {
    RecordFields failing = full_record();
    failing.frames.clear();
    for (std::uint32_t i = 0; i < 30; ++i) failing.frames.push_back({0x0012FF30 + 0x10 * i, 0x10002050, 0, 0, 0});
    std::vector<RecordFields> records = {failing};
    for (int i = 0; i < 13; ++i) records.push_back(plain_record());
    return pack({executable_symbols(), qmxsys_symbols()}, build_trap_file(records));
}

void write_seed(const std::filesystem::path& directory, const std::string& name, const Bytes& bytes) {
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text_seed(const std::filesystem::path& directory, const std::string& name, std::string_view text) {
    write_seed(directory, name, Bytes(text.begin(), text.end()));
}

// The known-issues file, a NUL byte, the crash's release (u16), the signature.
std::string known_issues_input(std::string_view file, std::uint16_t release, std::string_view signature) {
    std::string input(file);
    input += '\0';
    input += static_cast<char>(release & 0xFF);
    input += static_cast<char>(release >> 8);
    return input + std::string(signature);
}

void write_known_issues_corpus(const std::filesystem::path& out) {
    std::filesystem::create_directories(out);
    const std::string_view signature = "ACCESS_VIOLATION_READ | QMXSQL!sql_execute";
    write_text_seed(out, "ids-and-patterns",
                    known_issues_input("# Known issues\n"
                                       "\n"
                                       "34598b005167ecdb\tBUG-1234\tnull row in sql_execute\tfixed-in=001c\n"
                                       "ACCESS_VIOLATION_READ | QMXSQL!sql_*\thttps://bugs.example/1\n"
                                       "  *rtk?xhndl*  \tBUG-7\t# the rest is a comment\n"
                                       "*\tBUG-9\tfixed-in=1A\n",
                                       0x001d, signature));
    write_text_seed(out, "line-ends",
                    known_issues_input("A?C*X\tR1\r\n\r\nABC | QX\tR2\tnote\r\n", 0x0001, "ABC | QX"));
    write_text_seed(out, "no-reference", known_issues_input("*\tBUG-1\nno reference here\n", 0, signature));
    write_text_seed(out, "fixed-in-twice", known_issues_input("*\tBUG-1\tfixed-in=1\tfixed-in=2\n", 0x0002, signature));
    write_text_seed(out, "bad-release", known_issues_input("*\tBUG-1\tfixed-in=12345\n", 0, signature));
    write_text_seed(out, "too-many-fields", known_issues_input("*\tBUG-1\tnote\tmore\n", 0, signature));
    write_text_seed(out, "no-signature", known_issues_input("\tBUG-1\n", 0, signature));
}

// The skip list, a NUL byte, the prefix list, a NUL byte, names a line.
std::string signature_lists_input(std::string_view skip, std::string_view prefix, std::string_view names) {
    return std::string(skip) + '\0' + std::string(prefix) + '\0' + std::string(names);
}

void write_signature_lists_corpus(const std::filesystem::path& out) {
    std::filesystem::create_directories(out);
    const std::string_view names =
        "QMXSYS!rtkxhndl\nQMXSQL!sql_execute\nrtk_raise_trap\nmemcpy\n@0x10002050\nQMXMEM!mem_alloc_block\n";
    write_text_seed(out, "shipped",
                    signature_lists_input(qmx::built_in_skip_list(), qmx::built_in_prefix_list(), names));
    write_text_seed(out, "wildcards",
                    signature_lists_input("\xEF\xBB\xBF# a list\n  *alloc*  \n\tmem??y\r\nQMXSYS!*\n\n",
                                          "*!sql_*_row\n*a?c*b?d*\n@0x*\n", names));
    // A run between two "*" with a "?", longer than a pattern may hold.
    write_text_seed(out, "unbounded-piece", signature_lists_input("x\n*" + std::string(64, 'a') + "?*\n", "", names));
    // More patterns that search a name than the lists may hold.
    std::string searching;
    for (std::size_t i = 0; i <= qmx::MAX_SEARCHING_PATTERNS; ++i) searching += "*p" + std::to_string(i) + "*\n";
    write_text_seed(out, "too-many-searching", signature_lists_input("", searching, names));
}

// The anchor's name after its length plus one, then the symbol file.
Bytes symbol_file_input(std::string_view anchor, const Bytes& file) {
    Bytes input = {static_cast<std::uint8_t>(anchor.size() + 1)};
    input.insert(input.end(), anchor.begin(), anchor.end());
    input.insert(input.end(), file.begin(), file.end());
    return input;
}

void write_symbol_file_corpus(const std::filesystem::path& out) {
    std::filesystem::create_directories(out);
    write_seed(out, "few", symbol_file_input("qmx_module_anchor", qmxsys_symbols()));
    // Several blocks and groups of the index, in ascending order.
    std::vector<SymbolFields> ascending;
    for (std::uint32_t i = 0; i < 1200; ++i) {
        ascending.push_back({0x1000 + 0x10 * i, i == 700 ? "qmx_module_anchor" : "s" + std::to_string(i), "a.c"});
    }
    write_seed(out, "ascending", symbol_file_input("qmx_module_anchor", build_symbol_file(STAMP, ascending)));
    // Offsets that fall within blocks, and a name met twice.
    std::vector<SymbolFields> unsorted;
    for (std::uint32_t i = 0; i < 100; ++i) {
        unsorted.push_back({(i * 7919u) % 0x3000, i % 40 == 3 ? "twice" : "u" + std::to_string(i), "b.c"});
    }
    write_seed(out, "unsorted", symbol_file_input("twice", build_symbol_file(STAMP, unsorted)));
    // Records too long for the starts of a block's runs to fit in 16 bits.
    std::vector<SymbolFields> long_names;
    for (std::uint32_t i = 0; i < 40; ++i) long_names.push_back({0x100 * i, std::string(3000, 'n'), "c.c"});
    write_seed(out, "long-names", symbol_file_input("", build_symbol_file(STAMP, long_names)));
    Bytes cut = qmxsys_symbols();
    cut.resize(cut.size() - 3);
    write_seed(out, "cut", symbol_file_input("rtk_raise_alias", cut));
    write_seed(out, "no-header", Bytes{0, 1, 2, 3, 4, 5});
}

void write_report_corpus(const std::filesystem::path& out) {
    std::filesystem::create_directories(out);
    const std::vector<Bytes> symbols = {executable_symbols(), qmxsys_symbols()};

    write_seed(out, "full", pack(symbols, build_trap_file({full_record()})));
    write_seed(out, "two-records", pack(symbols, build_trap_file({full_record(), plain_record()})));
    write_seed(out, "plain", pack({}, build_trap_file({plain_record()})));

    Bytes cut = build_trap_file({full_record()});
    cut.resize(cut.size() - 30);
    write_seed(out, "cut-in-frames", pack(symbols, cut));

    RecordFields huge_counts = full_record();
    huge_counts.word_count = 0xFFFFFFFF;
    huge_counts.header.code_size = 0xFFFF;
    write_seed(out, "huge-counts", pack(symbols, build_trap_file({huge_counts})));

    RecordFields handler_failure = full_record();
    handler_failure.context->eip = 0x10002004;
    write_seed(out, "handler", pack(symbols, build_trap_file({handler_failure})));
    // The handler's look-ahead meets the end of the file in the frame list.
    Bytes handler_cut = build_trap_file({handler_failure});
    handler_cut.resize(handler_cut.size() - 30);
    write_seed(out, "handler-cut-in-frames", pack(symbols, handler_cut));

    // Named "input.trp": the second record has no module lines.
    Bytes first_record_lines = pack(symbols, build_trap_file({full_record(), full_record()}));
    first_record_lines[0] += 5;
    write_seed(out, "not-named-trp", first_record_lines);

    const Bytes short_symbols = {1, 2, 3, 4, 5, 6, 7};
    Bytes cut_symbol = qmxsys_symbols();
    cut_symbol.resize(cut_symbol.size() - 3);
    write_seed(out, "damaged-symbols", pack({short_symbols, cut_symbol}, build_trap_file({full_record()})));

    // A dump longer than the listing's working copy, the failing instruction
    // in its middle.
    RecordFields long_code = full_record();
    long_code.code = Bytes{};
    for (int i = 0; i < 100; ++i) long_code.code->insert(long_code.code->end(), {0x8B, 0x45, 0x08});
    long_code.context->eip = 0x10002000 + 150;
    write_seed(out, "long-code", pack(symbols, build_trap_file({long_code})));

    // Fields without their NUL, indexes outside the table, symbol files too
    // short for a header or without any record.
    RecordFields odd_fields = full_record();
    odd_fields.header.exe_path = "C:\\" + std::string(248, 'X') + "\\QMXSRV.EXE";
    odd_fields.modules = {{0, 54, 0x10001000, STAMP, std::string(260, 'M')},
                          {0, 0xFFFFFFFF, 0, STAMP, "C:\\QMX\\BIN\\ODD.DLL"},
                          {0, 1, 0x20001000, STAMP, "C:\\QMX\\BIN\\QMXKRN.DLL"},
                          {0, 2, 0x30001000, STAMP, "C:\\QMX\\BIN\\QMXMEM.DLL"}};
    write_seed(
        out, "odd-fields",
        pack({Bytes{}, qmxsys_symbols(), Bytes{1, 2, 3}, build_symbol_file(STAMP, {})}, build_trap_file({odd_fields})));

    write_seed(out, "every-slot", every_slot_input());
    write_seed(out, "many-symbols", many_symbols_input());
    write_seed(out, "long-brief", long_brief_input());
}

}  // namespace

// A request in fuzz_server_request's layout: the flags, then the method,
// the target, the header lines and the body, apart by NUL bytes.
Bytes request_input(std::uint8_t flags, std::string_view method, std::string_view target, std::string_view headers,
                    const Bytes& body = {}) {
    Bytes input{flags};
    for (const std::string_view part : {method, target, headers}) {
        input.insert(input.end(), part.begin(), part.end());
        input.push_back(0);
    }
    input.insert(input.end(), body.begin(), body.end());
    return input;
}

void write_server_request_corpus(const std::filesystem::path& out) {
    std::filesystem::create_directories(out);
    // 1: the upload token, 2: the server's own Host, 4: HTTP/1.0.
    write_seed(out, "home", request_input(2, "GET", "/", ""));
    write_seed(out, "home-filters",
               request_input(2, "GET", "/?release=all&severity=low&since=2027-01-05&until=2027-01-07&text=sql", ""));
    write_seed(out, "reversed-period", request_input(2, "GET", "/?since=2027-01-07&until=2027-01-05", ""));
    write_seed(out, "api-signatures",
               request_input(2, "GET", "/api/signatures?release=all&limit=5", "Accept: application/json"));
    write_seed(out, "signature-page", request_input(2, "GET", "/signatures/{signature}?page=1&per_page=2", ""));
    write_seed(out, "api-signature", request_input(2, "GET", "/api/signatures/{signature}", ""));
    write_seed(out, "trap-page", request_input(2, "HEAD", "/traps/{trap}", ""));
    write_seed(out, "trap-json", request_input(2, "GET", "/api/traps/{trap}", ""));
    write_seed(out, "trap-file", request_input(6, "GET", "/api/traps/{trap}/file", ""));
    write_seed(out, "releases", request_input(2, "GET", "/releases", ""));
    write_seed(out, "search",
               request_input(
                   2, "GET",
                   "/search?signature=sql&module=qmx&symbol=exec&pid=12&exception=c0000005&release=001a&page=1", ""));
    write_seed(out, "escaped-text", request_input(2, "GET", "/search?signature=%3Cscript%3E&pid=%22%3E%3Cimg", ""));
    const std::string_view release = "release=001b";
    write_seed(out, "mark-fixed",
               request_input(3, "POST", "/api/signatures/{signature}/fixed", "Origin: http://127.0.0.1",
                             Bytes(release.begin(), release.end())));
    write_seed(out, "upload",
               request_input(3, "POST", "/api/traps", "Content-Type: application/octet-stream",
                             build_trap_file({full_record()})));
    write_seed(out, "other-host", request_input(0, "GET", "/", "Host: pages.example"));
    std::string many = "/?";
    for (int i = 0; i < 40; ++i) many += (i == 0 ? "a" : "&a") + std::to_string(i) + "=1";
    write_seed(out, "many-arguments", request_input(2, "GET", many, ""));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus <fuzz directory>\n");
        return 2;
    }
    const std::filesystem::path fuzz = argv[1];
    write_report_corpus(fuzz / "corpus");
    write_known_issues_corpus(fuzz / "corpus-known-issues");
    write_signature_lists_corpus(fuzz / "corpus-signature-lists");
    write_symbol_file_corpus(fuzz / "corpus-symbol-file");
    write_server_request_corpus(fuzz / "corpus-server-request");
    return 0;
}
