// What the server answers where there is nothing to show or the request is
// wrong: an empty store's home page says how to add a trap, errors are pages
// with a way back, and the server is not for the public (robots.txt,
// X-Robots-Tag and a noindex meta tag on every page). Its favicon.
#include "server_world.h"

namespace qmx {
namespace {

using namespace server_testing;

// The <body> of a page, as the server wrote it.
std::string body_of(const std::string& page) {
    const std::size_t start = page.find("<body>");
    const std::size_t end = page.find("</body>");
    // The mark makes any comparison with an expected body fail and puts the whole page into the
    // message.
    if (start == std::string::npos || end == std::string::npos) return "(no body) " + page;
    // 6 is the length of <body>: it is skipped at the front and taken off the length, so that
    // neither tag is in the result.
    return page.substr(start + 6, end - start - 6);
}

// The start of the body that the empty page and the error pages share. It opens <main>, so each
// expected body that begins with it has to end with </main>.
const std::string NAV =
    "<header><nav><a href=\"/\">Top crashes</a> <a href=\"/releases\">Releases</a> <a "
    "href=\"/search\">Search</a></nav></header>\n<main>\n";

class EmptyAndWrong : public ServerTest {};

TEST_F(EmptyAndWrong, AnEmptyStoresHomePageSaysHowToAddOrUpload) {
    // A store of its own, apart from the store.sqlite that the other tests here read, to which
    // nothing is added.
    const std::unique_ptr<Server> server = start_server({"--upload-token-file", "token"}, {}, "new.sqlite");
    ASSERT_TRUE(server->up()) << server->log();
    // An empty store gives the same page with a filter as without one, and not the message for a
    // filter that matches nothing.
    for (const std::string path : {"/", "/?release=all"}) {
        const HttpAnswer home = http(server->url(path));
        EXPECT_EQ(home.status, 200) << path;
        // The whole body is compared, so a table or a form beside the instructions would fail too.
        EXPECT_EQ(body_of(home.body),
                  NAV +
                      "<h1>Top crashes</h1>\n<p class=\"empty\">The store holds no trap yet.</p>\n"
                      "<p>Add trap files to it from the command line:</p>\n"
                      "<pre class=\"how\">qmxtrap --store STORE add FILE.trp...</pre>\n"
                      "<p>or upload one to this server, when it was started with "
                      "<code>--upload-token-file</code>:</p>\n"
                      "<pre class=\"how\">curl --data-binary @FILE.trp -H 'Content-Type: application/octet-stream' "
                      "\\\n     -H 'Authorization: Bearer TOKEN' http://HOST:PORT/api/traps</pre>\n"
                      "<p>The traps show here as they come.</p>\n</main>")
            << path;
    }
    // A filter that matches nothing in a store that holds traps says so, as
    // before.
    EXPECT_EQ(server->stop(), 0);
    const std::unique_ptr<Server> full = serve();
    // No trap has release 0fff. The store does hold traps, so the page speaks of the filter and
    // does not explain how to add one.
    EXPECT_NE(http(full->url("/?release=0fff")).body.find("<p>No trap matches.</p>"), std::string::npos);
    EXPECT_EQ(full->stop(), 0);
}

TEST_F(EmptyAndWrong, ErrorsArePagesWithAWayBack) {
    const std::unique_ptr<Server> server = serve();
    struct Case {
        std::string path;
        long status;
        std::string title, message;
    };
    // The signature id has the form of a real one but is unknown, while zz is no id at all; both
    // are 404. Only a parameter that cannot be read is a 400, and its message shows the accepted
    // forms.
    const Case cases[] = {
        {"/nowhere", 404, "Not found (404)", "no such page"},
        {"/signatures/0123456789abcdef", 404, "Not found (404)", "no such signature"},
        {"/traps/zz", 404, "Not found (404)", "no such trap"},
        {"/?since=yesterday", 400, "Bad request (400)", "invalid since (2027-01-05 or 2027-01-05T08:00Z)"},
    };
    for (const Case& test : cases) {
        const HttpAnswer answer = http(server->url(test.path));
        EXPECT_EQ(answer.status, test.status) << test.path;
        EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8") << test.path;
        EXPECT_NE(answer.body.find("<title>" + test.title + " - qmxtrap</title>"), std::string::npos) << answer.body;
        // The heading has just the number, while the title above has the words as well. The full
        // comparison makes sure that both links back are there.
        EXPECT_EQ(body_of(answer.body), NAV + "<h1>" + std::to_string(test.status) + "</h1><p>" + test.message +
                                            "</p>\n<p class=\"back\"><a href=\"/\">Back to the top crashes</a> or "
                                            "<a href=\"/search\">search the traps</a>.</p>\n</main>")
            << test.path;
    }
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(EmptyAndWrong, NothingIsForTheIndexOfASearchEngine) {
    // Uploads are switched on, so that the refusals at the end come from the upload route's own
    // checks.
    const std::unique_ptr<Server> server = serve({"--upload-token-file", "token"});
    const HttpAnswer robots = http(server->url("/robots.txt"));
    EXPECT_EQ(robots.status, 200);
    EXPECT_EQ(robots.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(robots.body, "User-agent: *\nDisallow: /\n");
    // A real id, so that the signature's page and its JSON are among the answers checked, and not
    // only their 404s.
    const std::string id = nlohmann::json::parse(
        tool({"--store", "store.sqlite", "top", "--json"}).standard_output)["signatures"][0]["signature_id"];
    // Every answer, whatever it is: pages, JSON, files, refusals.
    for (const std::string& path :
         std::vector<std::string>{"/", "/?release=all", "/releases", "/search", "/search?symbol=x", "/signatures/" + id,
                                  "/style.css", "/robots.txt", "/favicon.ico", "/api/signatures",
                                  "/api/signatures/" + id, "/nowhere", "/api/nowhere", "/?page=x"}) {
        const HttpAnswer answer = http(server->url(path));
        // A request that failed on the way has no headers; stopping here tells that apart from a
        // header left out.
        ASSERT_EQ(answer.code, CURLE_OK) << path;
        EXPECT_EQ(answer.header("x-robots-tag"), "noindex") << path;
        // The header is needed on each answer, but only pages have a head to look into. The error
        // pages of /nowhere and /?page=x are HTML too and go through the check below.
        if (answer.header("content-type") != "text/html; charset=utf-8") continue;
        // rfind from position 0 can only match at the very start, so 0 means that the page begins
        // with this text. It stops at <title>, after which the pages differ.
        EXPECT_EQ(answer.body.rfind("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta "
                                    "name=\"viewport\" content=\"width=device-width, initial-scale=1\"><meta "
                                    "name=\"robots\" content=\"noindex, nofollow\"><link rel=\"stylesheet\" "
                                    "href=\"/style.css\"><link rel=\"icon\" href=\"/favicon.ico\" "
                                    "type=\"image/x-icon\"><title>",
                                    0),
                  0u)
            << path << answer.body;
    }
    // An upload refused, and one refused while its body was still coming.
    const HttpAnswer unauthorised =
        http(server->url("/api/traps"), "POST", "x", {"Content-Type: application/octet-stream"});
    // The request carries no Authorization header, so it is refused whatever its body holds.
    EXPECT_EQ(unauthorised.status, 401);
    EXPECT_EQ(unauthorised.header("x-robots-tag"), "noindex");
    // A bare socket, because the request announces a body of 999999999999 bytes and sends none of
    // it. The answer has to come from the headers alone; a server that waited for the body first
    // would leave read_answer without one.
    const int socket = connect_to(server->port());
    send_text(socket, "POST /api/traps HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + TOKEN +
                          "\r\nContent-Type: application/octet-stream\r\nContent-Length: 999999999999\r\n\r\n");
    const std::string refused = read_answer(socket);
    ::close(socket);
    // The token is the right one, so it is the announced length that is refused, with 413 and not
    // 401.
    EXPECT_EQ(refused.rfind("HTTP/1.1 413", 0), 0u) << refused;
    // Here the raw text is searched, so the header must be a whole line spelled just like this.
    EXPECT_NE(refused.find("\r\nX-Robots-Tag: noindex\r\n"), std::string::npos) << refused;
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(EmptyAndWrong, TheFaviconIsAnIconWithoutAToken) {
    const std::unique_ptr<Server> server = serve({"--read-token-file", "read-token"});
    const HttpAnswer icon = http(server->url("/favicon.ico"));
    // The server was started with a read token and the request sends none, yet the icon is served.
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("content-type"), "image/x-icon");
    // One 16 by 16 image of 32 bits, its bitmap from byte 22.
    ASSERT_EQ(icon.body.size(), 6u + 16 + 40 + 16 * 16 * 4 + 16 * 4);
    // The length is given because the bytes hold zeros, at which a plain C string would end. The
    // two \x10 are the 16 by 16 of the image.
    EXPECT_EQ(icon.body.substr(0, 10), std::string("\0\0\1\0\1\0\x10\x10\0\0", 10));
    // 0x28 is 40, lowest byte first: the 40 in the sum of sizes above, found at 6 + 16 = 22.
    EXPECT_EQ(icon.body.substr(22, 4), std::string("\x28\0\0\0", 4));
    EXPECT_EQ(http(server->url("/robots.txt")).status, 200);
    // The pages need the token still.
    EXPECT_EQ(http(server->url("/")).status, 401);
    EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace qmx
