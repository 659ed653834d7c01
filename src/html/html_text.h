// Text and links for the HTML pages (the batch's index.html, the server's
// pages), safe whatever bytes they hold. A name from a trap or symbol file
// looks the same on every page: its bytes as Latin-1, as the JSON report
// takes them, with control bytes as \xNN.
#pragma once

#include <string>
#include <string_view>

namespace qmx {

// Bytes from a trap or symbol file as HTML text: each byte a Latin-1
// character written as UTF-8, "&", "<", ">", '"' and "'" as character
// references, and control characters (below 0x20, 0x7F to 0x9F) shown as
// \xNN, so the text can stand in an element or a quoted attribute.
std::string html_file_text(std::string_view bytes);

// Lines of such text (a report, a brief) for a <pre> element: escaped as
// html_file_text escapes, but for "\n", which stays the line break.
std::string html_file_lines(std::string_view bytes);

// Text a person gave (a path from the command line, a value typed into a
// form) as HTML text: its bytes as UTF-8 when they are UTF-8 (as names on
// Linux and from Windows are), else as Latin-1; escaped as html_file_text
// escapes.
std::string html_path_text(std::string_view bytes);

// Bytes as one part of a URL (a file name as a relative link, a path
// segment, a query's name or value): every byte but the letters, digits
// and "-._~" as %XX, so that no name is read as a scheme, a query, a
// fragment or another directory.
std::string url_segment(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

}  // namespace qmx
