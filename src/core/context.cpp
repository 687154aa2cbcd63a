/*
 * Cancellation is a list of shared flags: a child copies its parent's pointers and appends its
 * own, so cancel() reaches descendants while the parent runs on.
 */
#include "core/context.hpp"

namespace core {

const Error ErrDeadlineExceeded{"context deadline exceeded"};
const Error ErrCanceled{"context canceled"};

Context::Context() : flags_{std::make_shared<std::atomic<bool>>(false)} {}

Context Context::withCancel() const {
    Context c = *this;
    c.flags_.push_back(std::make_shared<std::atomic<bool>>(false));
    return c;
}

Context Context::withTimeout(Clock::duration d) const {
    Context c = withCancel();
    auto at = Clock::now() + d;
    if (!c.deadline_ || at < *c.deadline_) c.deadline_ = at;
    return c;
}

void Context::cancel() const { flags_.back()->store(true); }

std::optional<Error> Context::err() const {
    // Flags come before the clock: a cancelled context past its deadline still gives ErrCanceled.
    for (auto& f : flags_)
        if (f->load()) return ErrCanceled;
    if (deadline_ && Clock::now() >= *deadline_) return ErrDeadlineExceeded;
    return std::nullopt;
}

}  // namespace core
