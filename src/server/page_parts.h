// The parts of the server's pages that are the same whatever the store
// holds: the head every page has (not for the public: noindex), the error
// pages with a way back, the page of an empty store, and the files answered
// without the store (robots.txt, the favicon).
//
// Thread contract: free functions, each over constants and its arguments;
// any thread.
#pragma once

#include <optional>
#include <string>

#include "server/http_message.h"

namespace qmx::server {

// What every page's <head> holds besides its title: the charset, the
// viewport, the noindex meta tag, the style sheet and the favicon.
const std::string& page_head();

// The body of an error page: its status, what was wrong, and links back.
std::string error_body(int status, const std::string& message);
// The title of an error page ("Not found (404)").
std::string error_title(int status);

// What the home page of a store without a trap says: how to add one, or
// upload one.
std::string empty_store_body();

// robots.txt and the favicon, by their path; none for any other path.
std::optional<Response> constant_file(const std::string& path);

}  // namespace qmx::server
