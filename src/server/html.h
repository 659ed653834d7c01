// Escaping for each context a page puts outside text in, and the charts the
// pages draw on the server as inline SVG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qmx::server {

// Text between tags, and the value of a double-quoted attribute: & < > " '
// as references, bytes that are not UTF-8 as U+FFFD, controls but tab and
// newline as U+FFFD.
std::string html(std::string_view text);
// A part of a URL (a path segment or a query value): everything but
// unreserved characters percent-encoded.
std::string url_part(std::string_view text);

// One bar per day from `first_day` to `last_day` (days "2027-01-05"), the
// counts of `days` (sorted, within the range); each bar's title says its day
// and count. Days outside the range are left out; at most `max_days` bars
// (the last ones).
std::string day_chart(const std::vector<std::pair<std::string, std::int64_t>>& days, const std::string& first_day,
                      const std::string& last_day, int width, int height, std::size_t max_days);

// Days as numbers (days since 1970-01-01) and back; none for a bad day.
bool day_number(std::string_view day, std::int64_t& number);
std::string day_text(std::int64_t number);

}  // namespace qmx::server
