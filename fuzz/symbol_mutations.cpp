// Mutations of the symbol files: symbol records (offset, name, group), the
// list of records, the files' time stamps, and the set of files.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "mutations.h"
#include "symbols/module_table.h"

namespace qmx::fuzz {

namespace {

constexpr std::size_t RECORD_OVERHEAD = 8;  // offset and the two lengths
constexpr std::size_t NAME_LIMIT = 0xFFFF;

// The bytes a record takes in the file: 4 for the offset, 2 for each length, then both texts. A
// name of 3 bytes and a group of 5 give 16.
std::size_t record_size(const SymbolRecord& record) {
    return RECORD_OVERHEAD + record.name.size() + record.group.size();
}

// A symbol file with its header, tried a few times.
SymbolFile* pick_file(Mutation& m) {
    // Four draws may all miss a file with a header even if one exists, so callers must handle
    // nullptr; they turn to change_symbol_files then. The pointer refers into the input's vector
    // and holds only until that vector changes.
    std::vector<SymbolFile>& files = m.input.symbol_files;
    for (int attempt = 0; attempt < 4 && !files.empty(); ++attempt) {
        SymbolFile& file = files[m.random.below(files.size())];
        if (file.dbg_time) return &file;
    }
    return nullptr;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The anchor names the module table gives the rows whose symbol file stands
// at `file_index` in the layout.
std::vector<std::string_view> anchors_of_file(std::size_t file_index) {
    std::vector<std::string_view> anchors;
    for (std::uint32_t row = 0; row < MODULE_ROW_COUNT; ++row) {
        const std::optional<std::size_t> file = symbol_file_of_row(row);
        if (file && *file == file_index) anchors.push_back(anchor_name_of_row(row));
    }
    return anchors;
}

// Works by pointer distance, so file must be a reference to an element of symbol_files itself; a
// copy would give a meaningless index.
std::size_t index_of(const Mutation& m, const SymbolFile& file) {
    return static_cast<std::size_t>(&file - m.input.symbol_files.data());
}

Bytes pick_name(Mutation& m, const SymbolFile& file) {
    const std::vector<std::string_view> anchors = anchors_of_file(index_of(m, file));
    if (!anchors.empty() && m.random.one_in(3)) return text_bytes(m.random.pick(anchors));
    return pick_symbol_name(m.random);
}

// Groups that the alternative location compares: the neighbour's own, one
// that differs by a byte, with a NUL or brackets, or empty.
Bytes pick_group(Mutation& m, const SymbolFile& file, std::size_t index) {
    constexpr std::array<std::string_view, 8> GROUPS = {"rtkxhndl.c", "rtkinit.c", "qmxsrv.c",      "",
                                                        "a<b>c",      ">",         "rtkxhndl.c<x>", "dispatch.c"};
    const std::vector<SymbolRecord>& records = file.records;
    // Shifted by one so that 0 can mean no neighbour: neighbour - 1 is the index of the record
    // before, or index itself. For a record about to be inserted, index still holds the one that
    // will follow it.
    const std::size_t neighbour = index + (m.random.one_in(2) ? 1 : 0);
    Bytes group = text_bytes(m.random.pick(GROUPS));
    if (neighbour >= 1 && neighbour - 1 < records.size() && m.random.one_in(2)) {
        group = records[neighbour - 1].group;  // the same group as the record before (or after)
        switch (m.random.below(6)) {
            case 0:
                group.push_back('\0');
                break;
            case 1:
                // The bytes that follow a group in a location text: its ">"
                // and the terminating NUL.
                group.push_back('>');
                if (m.random.one_in(2)) group.push_back('\0');
                if (m.random.one_in(4)) group.push_back('x');
                break;
            case 2:
                // Flips the lowest bit, so the groups have the same length and differ in the last
                // byte only: rtkinit.c becomes rtkinit.b.
                if (!group.empty()) group.back() ^= 1;
                break;
            case 3:
                if (!group.empty()) group.pop_back();
                break;
            default:
                break;
        }
    }
    return group;
}

// Picks an offset that keeps ascending order at this position, with both ends included, so equal
// offsets occur. Between 0x1000 and 0x1400, below gets 0x401. At the end of the list the upper
// bound lies 0x2000 past the last record; if the neighbours are out of order or that sum wraps,
// the lower offset is returned.
std::uint32_t offset_between(Mutation& m, const SymbolFile& file, std::size_t at) {
    const std::uint32_t low = at > 0 ? file.records[at - 1].offset : 0;
    const std::uint32_t high = at < file.records.size() ? file.records[at].offset : low + 0x2000;
    if (high <= low) return low;
    return low + static_cast<std::uint32_t>(m.random.below(std::size_t{high - low} + 1));
}

SymbolRecord new_record(Mutation& m, const SymbolFile& file, std::size_t at) {
    SymbolRecord record;
    record.offset = offset_between(m, file, at);
    record.name = pick_name(m, file);
    record.group = pick_group(m, file, at);
    return record;
}

// Many short records in ascending order, so that the symbol index holds
// several blocks and groups of blocks.
bool add_many_records(Mutation& m, SymbolFile& file) {
    const std::size_t each = RECORD_OVERHEAD + 4 + 2;
    // 9 to 328 records, counted at 14 bytes each and cut to what fits: a room of 1024 allows 73.
    // With less than 14 bytes left nothing is added.
    const std::size_t count = std::min<std::size_t>(9 + m.random.below(320), m.room / each);
    if (count == 0) return false;
    std::uint32_t offset = file.records.empty() ? 0x1000 : file.records.back().offset;
    const std::size_t start = file.records.size();
    for (std::size_t i = 0; i < count; ++i) {
        offset += static_cast<std::uint32_t>(m.random.between(0, 0x40));
        SymbolRecord record;
        record.offset = offset;
        const std::string name = "s" + std::to_string(start + i);
        // Names are held to the four bytes that the count above allows for, so from number 1000 on
        // they repeat: s1000 and s1001 both become s100.
        record.name = text_bytes(name.substr(0, 4));
        record.group = text_bytes(i % 8 < 4 ? "g1" : "g2");
        file.records.push_back(std::move(record));
    }
    if (m.random.one_in(2)) {
        // An anchor among them, for the relocation.
        const std::vector<std::string_view> anchors = anchors_of_file(index_of(m, file));
        if (!anchors.empty()) file.records[start + m.random.below(count)].name = text_bytes(m.random.pick(anchors));
    }
    return true;
}

// Off by a little: one record's name or group length no longer matches its
// bytes, and the file is read again as far as it parses.
bool skew_length(Mutation& m, SymbolFile& file) {
    if (file.records.empty()) return false;
    const std::size_t index = m.random.below(file.records.size());
    // The 8-byte time stamp comes before the first record; pick_file has made sure it is there.
    // With a first record of 16 bytes the second starts at 24 and its name length stands at 28.
    std::size_t at = 8;
    for (std::size_t i = 0; i < index; ++i) at += record_size(file.records[i]);
    // name_length follows the offset; group_length follows the name.
    const std::size_t length_at = m.random.one_in(2) ? at + 4 : at + 6 + file.records[index].name.size();
    Bytes bytes = serialise_symbol_file(file);
    const std::uint16_t length = get_u16(bytes, length_at);
    set_u16(bytes, length_at, static_cast<std::uint16_t>(m.random.one_in(8) ? 0xFFFF : nudge(m.random, length)));
    file = parse_symbol_file(bytes);
    return true;
}

// file_index must be the position the file will take, because it decides which anchors belong in
// it. With two anchors at 0x1000 and 0x1400, rtkxhndl follows at 0x1800 and rtk_raise_trap at
// 0x1C00.
SymbolFile new_file(Mutation& m, std::size_t file_index) {
    SymbolFile file;
    file.dbg_time = pick_time_near(m.random, 0x01DD'8000'0000'0000ull);
    std::uint32_t offset = 0x1000;
    std::vector<std::string_view> names = anchors_of_file(file_index);
    names.push_back("rtkxhndl");
    names.push_back("rtk_raise_trap");
    for (std::string_view name : names) {
        SymbolRecord record;
        record.offset = offset;
        record.name = text_bytes(name);
        record.group = text_bytes(name == "rtkxhndl" ? "rtkxhndl.c" : "rtkinit.c");
        file.records.push_back(std::move(record));
        offset += 0x400;
    }
    return file;
}

// The first module entry's time stamp for the file, or the file's own.
std::uint64_t stamp_for(const Mutation& m, const SymbolFile& file) {
    // The counterpart of row_stamp in the trap mutations: there an entry's stamp is drawn near the
    // file's, here the file's near the entry's, so that the two sides can come close to each
    // other.
    const std::size_t file_index = index_of(m, file);
    for (const TrapRecord& record : m.input.trap.records) {
        for (const Bytes& module : record.modules) {
            const std::optional<std::size_t> of = symbol_file_of_row(get_u32(module, trap::MODULE_INDEX));
            if (of && *of == file_index) return get_u64(module, trap::TIMESTAMP);
        }
    }
    return file.dbg_time.value_or(0);
}

}  // namespace

// Changes one field of one record, or the file's time stamp if it has no records or in one call of
// eight. Without a file to work on it falls back to changing the set of files.
bool mutate_symbol(Mutation& m) {
    SymbolFile* file = pick_file(m);
    if (file == nullptr) return change_symbol_files(m);
    if (file->records.empty() || m.random.one_in(8)) {
        file->dbg_time = pick_time_near(m.random, stamp_for(m, *file));
        return true;
    }
    const std::size_t index = m.random.below(file->records.size());
    SymbolRecord& record = file->records[index];
    switch (m.random.below(8)) {
        case 0:
            record.offset = nudge(m.random, record.offset);
            return true;
        case 1: {
            const std::size_t other = m.random.below(file->records.size());
            // Lands on a record's offset or one beside it, which gives duplicates and near misses;
            // 1 less than offset 0 wraps to 0xFFFFFFFF. The other record may be the same one.
            record.offset = file->records[other].offset + static_cast<std::uint32_t>(m.random.between(-1, 1));
            return true;
        }
        case 2:
            record.offset = m.random.one_in(2) ? pick_interesting_u32(m.random) : m.random.next_u32();
            return true;
        case 3:
        case 4: {
            Bytes name = pick_name(m, *file);
            // The old name's bytes are freed by the replacement, so they count as space: 10 old
            // bytes and a room of 5 admit a name of 15.
            if (name.size() > record.name.size() + m.room) return false;
            record.name = std::move(name);
            return true;
        }
        case 5: {
            Bytes group = pick_group(m, *file, index);
            if (group.size() > record.group.size() + m.room) return false;
            record.group = std::move(group);
            return true;
        }
        case 6:
            m.mutate_piece(record.name, 16);
            // Name and group lengths are stored in 16 bits, so a longer text could not be written
            // with a matching length.
            if (record.name.size() > NAME_LIMIT) record.name.resize(NAME_LIMIT);
            return true;
        default:
            m.mutate_piece(record.group, 16);
            if (record.group.size() > NAME_LIMIT) record.group.resize(NAME_LIMIT);
            return true;
    }
}

bool change_symbol_list(Mutation& m) {
    SymbolFile* file = pick_file(m);
    if (file == nullptr) return change_symbol_files(m);
    std::vector<SymbolRecord>& records = file->records;
    switch (m.random.below(9)) {
        case 0:
        case 1: {
            const std::size_t at = m.random.below(records.size() + 1);
            SymbolRecord record = new_record(m, *file, at);
            if (record_size(record) > m.room) return false;
            records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
            return true;
        }
        case 2:
            if (records.empty()) return false;
            records.erase(records.begin() + static_cast<std::ptrdiff_t>(m.random.below(records.size())));
            return true;
        case 3: {
            if (records.empty()) return false;
            const std::size_t from = m.random.below(records.size());
            if (record_size(records[from]) > m.room) return false;
            // The copy goes in before the original, giving two neighbours with the same offset,
            // name and group.
            records.insert(records.begin() + static_cast<std::ptrdiff_t>(from), SymbolRecord(records[from]));
            return true;
        }
        case 4:
            if (records.size() < 2) return false;
            std::swap(records[m.random.below(records.size())], records[m.random.below(records.size())]);
            return true;
        case 5:
            // Stable, so records with equal offsets keep their order among themselves.
            std::stable_sort(records.begin(), records.end(),
                             [](const SymbolRecord& a, const SymbolRecord& b) { return a.offset < b.offset; });
            return true;
        case 6:
            return add_many_records(m, *file);
        case 7:
            return skew_length(m, *file);
        default: {
            // A record cut short by the end of the file, or none.
            if (!file->tail.empty()) {
                file->tail.clear();
                return true;
            }
            Bytes bytes = serialise_symbol_file(*file);
            // Cuts 1 to 7 bytes, less than the 8 that the smallest record takes, so the cut falls
            // inside the last record, or inside the time stamp when there are no records.
            bytes.resize(bytes.size() - std::min(bytes.size(), 1 + m.random.below(7)));
            *file = parse_symbol_file(bytes);
            return true;
        }
    }
}

bool change_symbol_files(Mutation& m) {
    std::vector<SymbolFile>& files = m.input.symbol_files;
    switch (m.random.below(6)) {
        case 0:
        case 1: {
            if (files.size() == SYMBOL_FILE_LIMIT) return false;
            SymbolFile file = new_file(m, files.size());
            if (serialise_symbol_file(file).size() + 2 > m.room) return false;
            files.push_back(std::move(file));
            return true;
        }
        case 2:
            if (files.empty()) return false;
            // Only the last file goes, so the others keep their positions and with them their
            // module rows.
            files.pop_back();
            return true;
        case 3:
            if (files.size() < 2) return false;
            // Module rows find their file by position, so after a swap they read each other's
            // symbols.
            std::swap(files[m.random.below(files.size())], files[m.random.below(files.size())]);
            return true;
        case 4: {
            if (files.size() < 2) return false;
            const SymbolFile& from = files[m.random.below(files.size())];
            if (serialise_symbol_file(from).size() > m.room) return false;
            files[m.random.below(files.size())] = SymbolFile(from);
            return true;
        }
        default: {
            // Files too short for a header, a header alone, or empty.
            if (files.empty()) return false;
            SymbolFile& file = files[m.random.below(files.size())];
            // 0 to 11 bytes: below 8 the time stamp is incomplete, from 8 on it is there and up to
            // 3 bytes follow, too few for a record.
            Bytes bytes(m.random.below(12), 0x41);
            file = parse_symbol_file(bytes);
            return true;
        }
    }
}

}  // namespace qmx::fuzz
