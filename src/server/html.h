// Escaping for each context a page puts outside text in, and the charts the
// pages draw on the server as inline SVG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "html/html_text.h"

namespace qmx::server {

// Text between tags, and the value of a double-quoted attribute, from the
// store or from the run of a stored trap: escaped as the batch's page
// escapes the text of trap files (html/html_text.h), its lines kept for a
// <pre>. Text a person gave (a form's value, the name and source a trap
// was added under) is html_path_text's.
inline std::string html(std::string_view text) { return html_file_lines(text); }
// A part of a URL (a path segment or a query's name or value).
inline std::string url_part(std::string_view text) { return url_segment(text); }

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
