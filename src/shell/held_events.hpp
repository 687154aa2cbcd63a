#pragma once
// Events waiting for a page that is not listening yet, or has not taken them yet. Both
// transports keep them the same way: in order, at most `limit`, the oldest dropped first.

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

namespace shell {

class heldEvents {
public:
    static constexpr size_t limit = 4096;

    void push(std::string event) {
        if (events_.size() >= limit) events_.pop_front();
        events_.push_back(std::move(event));
    }
    // All of them, oldest first; none are left.
    std::deque<std::string> take() { return std::exchange(events_, {}); }
    bool empty() const { return events_.empty(); }
    size_t size() const { return events_.size(); }

private:
    std::deque<std::string> events_;
};

}  // namespace shell
