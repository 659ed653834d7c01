// What the server's transport carries: the query of a request, and an
// answer whole.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qmx::server {

struct Response {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides the ones every answer has
};

struct Query {
    std::map<std::string, std::string> values;  // the first of each name
    std::optional<std::string> get(const std::string& name) const;
};

}  // namespace qmx::server
