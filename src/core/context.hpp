#pragma once
// What a caller hands down with a long operation: a deadline and a way to call it off.
// Copies share their cancellation; a derived context adds its own and keeps its parent's.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.hpp"

namespace core {

// The errors of a context that ended; compare with is().
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"
extern const Error ErrCanceled;          // "context canceled"

class Context {
public:
    using Clock = std::chrono::steady_clock;

    // No deadline and never cancelled until cancel() is called on it or a copy.
    Context();

    // A child that ends at `d` from now, or earlier when this one ends.
    Context withTimeout(Clock::duration d) const;
    // A child with its own cancellation, still ended by this one.
    Context withCancel() const;

    // Ends this context and every child made from it since.
    void cancel() const;

    std::optional<Clock::time_point> deadline() const { return deadline_; }
    // ErrCanceled or ErrDeadlineExceeded once ended; nothing while running.
    std::optional<Error> err() const;

private:
    std::optional<Clock::time_point> deadline_;
    std::vector<std::shared_ptr<std::atomic<bool>>> flags_;  // own flag last
};

}  // namespace core
