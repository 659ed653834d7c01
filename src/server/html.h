// Escaping for each context a page puts outside text in, and days as
// numbers for the charts (chart.h).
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

// Days as numbers (days since 1970-01-01) and back; none for a bad day.
bool day_number(std::string_view day, std::int64_t& number);
std::string day_text(std::int64_t number);

}  // namespace qmx::server
