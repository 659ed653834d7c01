// What the server's transport carries: the query of a request, and an
// answer, its body in memory or in a file it is sent from in pieces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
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
    // A body in a file (a spool file, removed already) instead of `body`:
    // its first `file_size` bytes, read as the client takes them.
    std::shared_ptr<std::FILE> file = {};
    std::uint64_t file_size = 0;
    // Kept until the answer has gone out, or its connection closed (the
    // share of the response budget it holds).
    std::shared_ptr<void> hold = {};

    // The bytes of its body, wherever they are.
    std::uint64_t size() const { return file ? file_size : body.size(); }
};

struct Query {
    std::map<std::string, std::string> values;  // the first of each name
    std::optional<std::string> get(const std::string& name) const;
};

}  // namespace qmx::server
