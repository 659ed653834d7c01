// How the report of one trap file ended, as the JSON report states it.
#pragma once

#include <cstddef>
#include <optional>

namespace qmx {

struct ReportEnd {
    enum class Reason {
        end_of_file,    // no whole header left: every record was reported
        cut_short,      // a record was cut short (its cut_short says where)
        version_mode,   // the version report of the first record is done
        write_failure,  // the report could no longer be written
    };
    Reason reason = Reason::end_of_file;
    int exit_status = 0;
    std::size_t records = 0;  // records reported
    // At the end of the file: the bytes after the last whole record.
    std::optional<std::size_t> trailing_bytes;
};

}  // namespace qmx
