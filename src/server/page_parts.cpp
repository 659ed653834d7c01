/*
 * Supplies text that depends on no trap: fixed HTML fragments, and two small files answered by
 * their path. The icon is put together byte by byte on the first request for it and kept in a
 * function static, as the common head is. C++ makes such a static once even when several threads
 * reach it together, so the functions need no lock of their own.
 */
#include "server/page_parts.h"

#include <cstdint>

#include "server/html.h"

namespace qmx::server {

namespace {

// The low byte goes first, as the ICO format wants on any machine: 0x0120 becomes 20 01.
void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

// A 16 by 16 icon: three red bars of a chart on the header's dark blue, as
// an ICO file of one 32-bit bitmap.
std::string favicon() {
    constexpr int SIDE = 16;
    constexpr std::uint32_t PIXELS = SIDE * SIDE * 4;
    // One bit a pixel makes 2 bytes a row, but bitmap rows are padded to 4: 16 rows take 64 bytes.
    constexpr std::uint32_t MASK = SIDE * 4;  // rows of 32 bits
    std::string icon;
    put16(icon, 0);
    put16(icon, 1);  // an icon
    put16(icon, 1);  // one image
    icon += static_cast<char>(SIDE);
    icon += static_cast<char>(SIDE);
    icon += '\0';  // no palette
    icon += '\0';
    put16(icon, 1);   // planes
    put16(icon, 32);  // bits a pixel
    // The size of the image with its own header: 40 + 1024 + 64 = 1128 bytes. It must match what
    // is appended below.
    put32(icon, 40 + PIXELS + MASK);
    // The file header takes 6 bytes and the single directory entry 16, so the bitmap header starts
    // at 22.
    put32(icon, 22);  // where the image begins
    put32(icon, 40);
    put32(icon, SIDE);
    put32(icon, SIDE * 2);  // the colours' rows and the mask's
    put16(icon, 1);
    put16(icon, 32);
    put32(icon, 0);  // not compressed
    put32(icon, PIXELS + MASK);
    // These 16 bytes fill the bitmap header up to the 40 it declares.
    for (int i = 0; i < 4; ++i) put32(icon, 0);
    // The rows from the bottom up, each pixel blue, green, red, alpha.
    const int bars[][3] = {{3, 5, 6}, {7, 9, 11}, {11, 13, 8}};  // first column, past the last, height
    for (int row = 0; row < SIDE; ++row) {
        for (int column = 0; column < SIDE; ++column) {
            bool bar = false;
            for (const auto& [from, to, height] : bars) {
                // Row 0 is the bottom one, so a bar stands on row 2, just above the axis: the
                // first fills columns 3 and 4 in rows 2 to 6.
                bar = bar || (column >= from && column < to && row >= 2 && row < 2 + height);
            }
            const bool axis = row == 1 && column >= 2 && column < 14;
            std::uint32_t colour = 0xff2c3e50;  // ARGB
            if (bar) colour = 0xffe74c3c;
            if (axis) colour = 0xffecf0f1;
            put32(icon, colour);
        }
    }
    // A mask bit of 0 lets the pixel's colour show, so an all-zero mask hides none.
    icon.append(MASK, '\0');
    return icon;
}

}  // namespace

const std::string& page_head() {
    static const std::string head =
        "<meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<meta name=\"robots\" content=\"noindex, nofollow\">"
        "<link rel=\"stylesheet\" href=\"/style.css\"><link rel=\"icon\" href=\"/favicon.ico\" type=\"image/x-icon\">";
    return head;
}

std::string error_title(int status) {
    switch (status) {
        case 400:
            return "Bad request (400)";
        case 401:
            return "Token needed (401)";
        case 404:
            return "Not found (404)";
        case 413:
            return "Too large (413)";
        case 503:
            return "Busy (503)";
        default:
            return "Error (" + std::to_string(status) + ")";
    }
}

std::string error_body(int status, const std::string& message) {
    // The message is escaped here, so callers pass plain text; text escaped before would show its
    // entities.
    return "<h1>" + std::to_string(status) + "</h1><p>" + html(message) +
           "</p>\n<p class=\"back\"><a href=\"/\">Back to the top crashes</a> or <a href=\"/search\">search the "
           "traps</a>.</p>\n";
}

std::string empty_store_body() {
    return "<h1>Top crashes</h1>\n<p class=\"empty\">The store holds no trap yet.</p>\n"
           "<p>Add trap files to it from the command line:</p>\n"
           "<pre class=\"how\">qmxtrap --store STORE add FILE.trp...</pre>\n"
           "<p>or upload one to this server, when it was started with <code>--upload-token-file</code>:</p>\n"
           "<pre class=\"how\">curl --data-binary @FILE.trp -H 'Content-Type: application/octet-stream' \\\n"
           "     -H 'Authorization: Bearer TOKEN' http://HOST:PORT/api/traps</pre>\n"
           "<p>The traps show here as they come.</p>\n";
}

std::optional<Response> constant_file(const std::string& path) {
    Response response;
    if (path == "/robots.txt") {
        response.content_type = "text/plain; charset=utf-8";
        response.body = "User-agent: *\nDisallow: /\n";
        return response;
    }
    if (path == "/favicon.ico") {
        static const std::string icon = favicon();
        response.content_type = "image/x-icon";
        response.body = icon;
        return response;
    }
    return std::nullopt;
}

}  // namespace qmx::server
