#pragma once
// Compose text that came from outside detection (a manifest) and needs its web port published.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace detect {

// Maps hostPort on the server's loopback address to containerPort for `service` and returns
// the text again. Everything the edit does not touch (comments, quoting, flow or block styles,
// key order) is kept as written. Errors: "not valid YAML", "service %q not found".
core::Result<std::string> PublishPort(std::string_view compose, std::string_view service, int64_t hostPort, int64_t containerPort);

}  // namespace detect
