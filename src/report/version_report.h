// The version information report of "/v": from the first record only.
#pragma once

#include <string_view>

#include "model/record.h"
#include "platform/output_stream.h"

namespace qmx {

// The input path, the release, the dump time, the failing program and one
// line per module entry read, with its time stamp in UTC and in local time
// (UTC shifted by `utc_bias_seconds`, the bias in force now).
void write_version_text(OutputStream& report, const RecordModel& record, std::string_view input_path,
                        long long utc_bias_seconds);

}  // namespace qmx
