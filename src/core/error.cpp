/*
 * Copies of an error share one node, and the node's address is the identity that is() looks for
 * along the causes; equal texts don't match.
 */
#include "core/error.hpp"

namespace core {

Error::Error(std::string text) : node_(std::make_shared<Node>()) { node_->text = std::move(text); }

Error Error::wrap(std::string_view prefix, const Error& cause) {
    Error e(std::string(prefix) + ": " + cause.text());
    e.node_->cause = std::make_shared<const Error>(cause);
    return e;
}

bool Error::is(const Error& target) const {
    for (const Error* e = this; e; e = e->cause())
        if (e->node_ == target.node_) return true;
    return false;
}

}  // namespace core
