// The escaping of the server's pages: one hostile routine name (control
// bytes, Latin-1 bytes, markup, quotes) shown alike on the batch's
// index.html and on the server's trap page, which escape the text of a trap
// file's run the same way; and text typed into a form shown as typed.
#include "server_world.h"
#include "store/sha256.h"

namespace qmx {
namespace {

using namespace server_testing;

// The routine's name as its symbol file holds it, and as both pages show it.
const std::string HOSTILE_NAME = "\x01\x1b[7m caf\xe9 \xff\x85 <script>alert('x')</script> \"q\" &amp;";
const std::string HOSTILE_SHOWN =
    "\\x01\\x1b[7m caf\xc3\xa9 \xc3\xbf\\x85 &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &quot;q&quot; &amp;amp;";
const std::string SHOWN_SIGNATURE = "ACCESS_VIOLATION_READ | QMXSRV!" + HOSTILE_SHOWN;

class HostileName : public ::testing::Test {
protected:
    HostileName() {
        std::filesystem::create_directories(dir.file("syms"));
        for (const auto& [name, bytes] : symbol_files()) dir.write("syms/" + name, bytes);
        dir.write("syms/QMXSRV.dbg", testing::build_symbol_file(BUILD_TIME, {{0x1000, "main", "qmxsrv.c"},
                                                                             {0x1200, "server_loop", "qmxsrv.c"},
                                                                             {0x1800, HOSTILE_NAME, "h.c"}}));
        trap = fault_file(DISPATCH_REQUEST + 4, 103, DAY_6, 0x001b);
        dir.write("hostile.trp", trap);
    }
    ToolRun tool(const std::vector<std::string>& arguments) const {
        ToolOptions options;
        options.working_directory = dir.path();
        options.environment["TZ"] = "UTC0";
        return testing::run_tool(arguments, options);
    }

    ScratchDirectory dir;
    Bytes trap;
};

TEST_F(HostileName, LooksTheSameOnTheBatchPageAndTheServerPage) {
    const ToolRun batch = tool({"--batch", "-o", "out", "-p", "syms", "hostile.trp"});
    ASSERT_EQ(batch.status, 0) << batch.standard_error;
    const std::string batch_page = *dir.read("out/index.html");
    EXPECT_NE(batch_page.find("<td><code>" + SHOWN_SIGNATURE + "</code></td>"), std::string::npos) << batch_page;

    const ToolRun added = tool({"--store", "store.sqlite", "add", "-p", "syms", "hostile.trp"});
    ASSERT_EQ(added.status, 0) << added.standard_error;
    Server server({"--store", "store.sqlite", "serve", "--listen", "127.0.0.1:0", "-p", "syms"}, dir.path());
    ASSERT_TRUE(server.up()) << server.first_line() << "\n" << server.log();
    const std::string id = store::sha256_hex(trap);
    const HttpAnswer page = http(server.url("/traps/" + id));
    ASSERT_EQ(page.status, 200) << page.body;
    // The brief's signature line and the report's call chain: the text of
    // the stored trap's run.
    const std::size_t brief = page.body.find("<pre class=\"brief\">");
    const std::size_t report = page.body.find("<pre class=\"report\">");
    ASSERT_NE(brief, std::string::npos) << page.body;
    ASSERT_NE(report, std::string::npos) << page.body;
    EXPECT_NE(page.body.find("Signature  " + SHOWN_SIGNATURE + "  [", brief), std::string::npos) << page.body;
    EXPECT_NE(page.body.find(" in &lt;" + HOSTILE_SHOWN + "&gt;  &lt;h.c&gt;", report), std::string::npos) << page.body;
    // The store keeps the name as printable ASCII, its other bytes as \xNN:
    // its facts table shows that text.
    EXPECT_NE(page.body.find("\">ACCESS_VIOLATION_READ | QMXSRV!\\x01\\x1B[7m caf\\xE9 \\xFF\\x85 "
                             "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &quot;q&quot; &amp;amp;</a>"),
              std::string::npos)
        << page.body;
    EXPECT_EQ(page.body.find("<script"), std::string::npos);
    EXPECT_EQ(server.stop(), 0);
}

// A value typed into a form comes back as it was typed: UTF-8 as UTF-8,
// other bytes as Latin-1, escaped.
TEST_F(ServerTest, AFormKeepsTheTextTypedIntoIt) {
    const std::unique_ptr<Server> server = serve();
    const HttpAnswer typed = http(server->url("/?release=all&text=caf%C3%A9%20%3Cb%3E%22%01"));
    ASSERT_EQ(typed.status, 200);
    EXPECT_NE(typed.body.find("<input type=\"text\" name=\"text\" value=\"caf\xc3\xa9 &lt;b&gt;&quot;\\x01\">"),
              std::string::npos)
        << typed.body;
    const HttpAnswer latin1 = http(server->url("/search?symbol=caf%E9"));
    ASSERT_EQ(latin1.status, 200);
    EXPECT_NE(latin1.body.find("<input type=\"text\" name=\"symbol\" value=\"caf\xc3\xa9\">"), std::string::npos)
        << latin1.body;
    EXPECT_EQ(server->stop(), 0);
}

// The names and sources a trap was added under are shown as given: UTF-8
// as UTF-8, other bytes as Latin-1.
TEST_F(ServerTest, ATrapsNamesAreShownAsGiven) {
    const std::string bytes = *dir.read("a.trp");
    dir.write("caf\xc3\xa9.trp", bytes);
    dir.write("caf\xe9.trp", bytes);
    const ToolRun again = tool({"--store", "store.sqlite", "add", "-p", "syms", "--source", "\xc3\xa9quipe <b>",
                                "caf\xc3\xa9.trp", "caf\xe9.trp"});
    EXPECT_EQ(again.status, 0) << again.standard_error;
    const std::unique_ptr<Server> server = serve();
    const std::string id = store::sha256_hex(Bytes(bytes.begin(), bytes.end()));
    const HttpAnswer page = http(server->url("/traps/" + id));
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<tr><th>Names</th><td>a.trp<br>caf\xc3\xa9.trp (\xc3\xa9quipe &lt;b&gt;)<br>"
                             "caf\xc3\xa9.trp (\xc3\xa9quipe &lt;b&gt;)<br></td></tr>"),
              std::string::npos)
        << page.body;
    EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace qmx
