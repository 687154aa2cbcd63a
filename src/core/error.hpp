#pragma once
// Errors are values: one line of text for the user, an optional wrapped cause that
// stays testable by identity, and optional typed detail (an exit code, a panel error).

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace core {

class Error {
public:
    // A fresh error with its own identity.
    explicit Error(std::string text);

    // "prefix: cause" keeping `cause` reachable for is() and detail().
    static Error wrap(std::string_view prefix, const Error& cause);

    // An error carrying typed detail that callers can ask for with detail<T>().
    template <class T>
    static Error withDetail(std::string text, T detail) {
        Error e(std::move(text));
        e.node_->detail = std::move(detail);
        return e;
    }

    // An error with `cause`'s own text that keeps `cause` and adds typed detail, for errors that
    // only add what a caller needs to know (an exit code) without changing what the user reads.
    template <class T>
    static Error around(const Error& cause, T detail) {
        Error e(cause.text());
        e.node_->cause = std::make_shared<const Error>(cause);
        e.node_->detail = std::move(detail);
        return e;
    }

    const std::string& text() const { return node_->text; }
    const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }

    // True when this error or any error it wraps is `target` itself (not merely equal text).
    bool is(const Error& target) const;

    // The first detail of type T along the chain of causes, or null.
    template <class T>
    const T* detail() const {
        for (const Error* e = this; e; e = e->cause())
            if (auto* d = std::any_cast<T>(&e->node_->detail)) return d;
        return nullptr;
    }

private:
    struct Node {
        std::string text;
        std::shared_ptr<const Error> cause;
        std::any detail;
    };
    std::shared_ptr<Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// The exit status of a program that ran and failed.
struct ExitStatus {
    int code = 0;
};

}  // namespace core
