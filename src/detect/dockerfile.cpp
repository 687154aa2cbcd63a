#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "detect/patterns.hpp"
#include "detect/project.hpp"

namespace detect {

void existingDockerfile(project& p) {
    std::string text = p.read("Dockerfile");
    if (text.empty()) return;
    p.dockerfile.clear();
    if (p.plan.Stack == "unknown") {
        p.plan.Stack = "dockerfile";
        p.plan.Confidence = "medium";
    }
    // The number of the first match of `pattern` in the Dockerfile.
    auto portBy = [&](const RE2& pattern) -> std::optional<int64_t> {
        std::string digits;
        int64_t port = 0;
        if (!RE2::PartialMatch(text, pattern, &digits)) return std::nullopt;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return port;
    };
    if (auto exposed = portBy(patterns::exposePort())) p.port = *exposed;
    // The app listens where the image's own PORT says; a PORT of the plan would override it at
    // run time, so the plan takes the Dockerfile's value instead of its reading of the source.
    if (auto own = portBy(patterns::envPort()); own && *own > 0 && *own <= 65535) {
        p.port = *own;
        if (p.plan.Env.count("PORT")) p.env("PORT", std::to_string(*own));
    }
    if (p.port != 0) {
        p.warn(fmt::format("Using the project's own Dockerfile; it must serve HTTP on port {}.", p.port));
    } else {
        p.port = 8080;
        p.warn("Your Dockerfile has no EXPOSE line; Keelpost assumes the app listens on port 8080.");
    }
}

}  // namespace detect
