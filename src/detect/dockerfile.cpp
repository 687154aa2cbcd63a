#include <fmt/format.h>

#include <charconv>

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
    std::string digits;
    if (RE2::PartialMatch(text, patterns::exposePort(), &digits)) {
        int64_t port = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec == std::errc() && end == digits.data() + digits.size()) p.port = port;
    }
    // The app listens where the image's own PORT says; a PORT of the plan would override it at
    // run time, so the plan takes the Dockerfile's value instead of its reading of the source.
    if (RE2::PartialMatch(text, patterns::envPort(), &digits)) {
        int64_t port = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec == std::errc() && end == digits.data() + digits.size() && port > 0 && port <= 65535) {
            p.port = port;
            if (p.plan.Env.count("PORT")) p.env("PORT", std::to_string(port));
        }
    }
    if (p.port != 0) {
        p.warn(fmt::format("Using the project's own Dockerfile; it must serve HTTP on port {}.", p.port));
    } else {
        p.port = 8080;
        p.warn("Your Dockerfile has no EXPOSE line; Keelpost assumes the app listens on port 8080.");
    }
}

}  // namespace detect
