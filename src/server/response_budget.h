// The bytes of the answers to reads that the server holds at once, across
// all its connections: an answer is sent only when its bytes fit beside the
// ones of the answers still going out (else it is refused, 503), and gives
// them back once its connection is done with it, sent whole or closed. A
// client that never reads holds its answer's bytes until the connection's
// timeout: so many of them hold at most the budget.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace qmx::server {

// Thread contract: every member may be called on any thread, at once.
class ResponseBudget {
public:
    explicit ResponseBudget(std::uint64_t limit) : limit_(limit) {}
    ResponseBudget(const ResponseBudget&) = delete;
    ResponseBudget& operator=(const ResponseBudget&) = delete;

    // `bytes` of the budget, held until the share is destroyed; none when
    // they do not fit beside the bytes held now.
    std::shared_ptr<void> take(std::uint64_t bytes);

    std::uint64_t limit() const { return limit_; }
    std::uint64_t held() const { return held_.load(); }

private:
    const std::uint64_t limit_;
    std::atomic<std::uint64_t> held_{0};
};

}  // namespace qmx::server
