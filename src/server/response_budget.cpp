#include "server/response_budget.h"

namespace qmx::server {

namespace {

// The bytes of one answer, given back when it is done with.
class Share {
public:
    Share(std::atomic<std::uint64_t>& held, std::uint64_t bytes) : held_(held), bytes_(bytes) {}
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { held_.fetch_sub(bytes_); }

private:
    std::atomic<std::uint64_t>& held_;
    const std::uint64_t bytes_;
};

}  // namespace

std::shared_ptr<void> ResponseBudget::take(std::uint64_t bytes) {
    std::uint64_t held = held_.load();
    do {
        if (bytes > limit_ || held > limit_ - bytes) return nullptr;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return std::make_shared<Share>(held_, bytes);
}

}  // namespace qmx::server
