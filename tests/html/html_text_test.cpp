// Text and links of the HTML pages: every byte of a file string safe as HTML
// text and attribute, paths shown as UTF-8 when they are, links encoded.
#include <gtest/gtest.h>

#include <string>

#include "html/html_text.h"

namespace qmx {
namespace {

// Checks the escaping of text for HTML pages and URLs, and the UTF-8 test, against tables of byte
// strings. Each TextCase sends the same bytes through three functions, so a row shows where file
// text, path text and URL segment differ. A separate test covers text of several lines, and
// Utf8Case rows pair bytes with a verdict. The `name` fields become googletest names, so within a
// table they must be unique and made of letters, digits and underscores.
struct TextCase {
    std::string name;
    std::string bytes;
    std::string file_text;  // html_file_text
    std::string path_text;  // html_path_text
    std::string url;        // url_segment
};

class HtmlText : public ::testing::TestWithParam<TextCase> {};

TEST_P(HtmlText, IsEscapedAndEncoded) {
    const TextCase& c = GetParam();
    EXPECT_EQ(html_file_text(c.bytes), c.file_text);
    EXPECT_EQ(html_path_text(c.bytes), c.path_text);
    EXPECT_EQ(url_segment(c.bytes), c.url);
}

// File text reads each byte as Latin-1, so the UTF-8 bytes C3 A9 come out as two characters, while
// path text keeps them as one. In "Latin1" a lone E9 is not valid UTF-8, so path text gives the
// same as file text. Controls, 80 to 9F among them, are shown as \x escapes. "Controls" passes its
// length of 6 because the zero byte would otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlText,
    ::testing::Values(
        TextCase{"Plain", "sql_execute-1.0~x", "sql_execute-1.0~x", "sql_execute-1.0~x", "sql_execute-1.0~x"},
        TextCase{"Markup", "<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;",
                 "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;", "%3Cscript%3Ealert%28%27x%27%29%3C%2Fscript%3E"},
        TextCase{"AttributeBreak", "a\" onclick=\"x", "a&quot; onclick=&quot;x", "a&quot; onclick=&quot;x",
                 "a%22%20onclick%3D%22x"},
        TextCase{"Ampersand", "a&amp;b", "a&amp;amp;b", "a&amp;amp;b", "a%26amp%3Bb"},
        TextCase{"UrlParts", "c:50%#?/x\\y", "c:50%#?/x\\y", "c:50%#?/x\\y", "c%3A50%25%23%3F%2Fx%5Cy"},
        TextCase{"Controls", std::string("a\0b\n\x1f\x7f", 6), "a\\x00b\\x0a\\x1f\\x7f", "a\\x00b\\x0a\\x1f\\x7f",
                 "a%00b%0A%1F%7F"},
        TextCase{"Latin1", "caf\xe9 \x80", "caf\xc3\xa9 \\x80", "caf\xc3\xa9 \\x80", "caf%E9%20%80"},
        TextCase{"Utf8", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\x83\xc2\xa9 \xc3\xa2\\x82\xc2\xac",
                 "caf\xc3\xa9 \xe2\x82\xac", "caf%C3%A9%20%E2%82%AC"},
        TextCase{"Utf8Control", "a\xc2\x85z", "a\xc3\x82\\x85z", "a\\x85z", "a%C2%85z"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// Lines for a <pre>: each "\n" stays the line break; every other byte as
// html_file_text has it, a lone "\r" and a tab among the controls.
TEST(HtmlFileLines, KeepTheirLineBreaksAlone) {
    // The length 18 must match the literal if that is edited. In "\r\n" the "\r" becomes visible
    // text and the "\n" stays, as do both line breaks at the end.
    EXPECT_EQ(html_file_lines(std::string("a<b>\n\tcaf\xe9\r\n\x01\"'&\n\n", 18)),
              "a&lt;b&gt;\n\\x09caf\xc3\xa9\\x0d\n\\x01&quot;&#39;&amp;\n\n");
    EXPECT_EQ(html_file_lines(""), "");
}

struct Utf8Case {
    std::string name;
    std::string bytes;
    bool valid;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, IsToldFromOtherBytes) { EXPECT_EQ(is_utf8(GetParam().bytes), GetParam().valid); }

// The false rows are the edges of the encoding: C0 AF and E0 80 AF are longer forms of "/", ED A0
// 80 is the surrogate D800, and F4 90 80 80 is 110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(Utf8Case{"Ascii", "abc", true}, Utf8Case{"TwoBytes", "\xc3\xa9", true},
                      Utf8Case{"FourBytes", "\xf0\x9f\x98\x80", true}, Utf8Case{"Overlong", "\xc0\xaf", false},
                      Utf8Case{"OverlongThree", "\xe0\x80\xaf", false}, Utf8Case{"Surrogate", "\xed\xa0\x80", false},
                      Utf8Case{"AboveTheLast", "\xf4\x90\x80\x80", false}, Utf8Case{"Cut", "\xe2\x82", false},
                      Utf8Case{"LoneContinuation", "\x80", false}, Utf8Case{"Latin1", "caf\xe9", false}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

}  // namespace
}  // namespace qmx
