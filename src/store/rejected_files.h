// The files the store refused as no trap files (their first record header
// is not plausible: trapfile/header_plausibility.h), kept apart from the
// traps for inspection: never counted, never a release. One row per
// distinct bytes (by SHA-256), with the first REJECTED_KEPT_BYTES of them,
// the reason, and when, from where and under what name it came last. Rows
// older than the days an add or a server keeps them (--rejected-days) are
// removed by those commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "store/database.h"

namespace qmx::store {

// Of a rejected file, this many bytes from its start are kept.
inline constexpr std::size_t REJECTED_KEPT_BYTES = 1 << 20;
// The days a rejected file is kept unless --rejected-days says otherwise.
inline constexpr std::int64_t DEFAULT_REJECTED_DAYS = 30;

struct RejectedFile {
    std::string sha;
    std::uint64_t size = 0;
    std::string name, source, reason;
    std::string received;            // "2027-01-05T10:00:00Z", when it came last
    std::int64_t times = 1;          // how often it came
    std::vector<std::uint8_t> kept;  // its first bytes (rejected_file() alone reads them)
};

// Records a rejection: a new row, or the bytes' row counted once more with
// this name, source, reason and time. Into the open transaction.
void record_rejected(Database& database, const RejectedFile& file);
// Removes the rows received before `received_before` (a received time);
// returns how many.
std::int64_t remove_rejected_before(Database& database, const std::string& received_before);
// The received time before which rows are removed, `days` before `now`.
std::string rejected_cutoff(std::time_t now, std::int64_t days);
// Newest first, without their bytes.
std::vector<RejectedFile> rejected_files(Database& database);
// One row with its kept bytes, by its full SHA-256 or a unique prefix of at
// least 8 hex digits.
std::optional<RejectedFile> rejected_file(Database& database, const std::string& sha_or_prefix);

}  // namespace qmx::store
