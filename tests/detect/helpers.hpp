#pragma once
// Shared by the detection tests: analyse an in-memory project and look at the result.

#include <gtest/gtest.h>

#include "detect/analyze.hpp"
#include "detect/project.hpp"

namespace detect::testing {

inline Plan analyzed(const Tree& tree, std::string_view sub = "", int64_t port = 0) {
    auto plan = Analyze(tree, sub, port);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().text());
    return plan ? *plan : Plan{};
}

inline std::string compose(const Plan& plan) { return plan.Config.value("compose", std::string()); }

inline std::vector<std::string> secretNames(const Plan& plan) {
    std::vector<std::string> out;
    for (auto& s : plan.Secrets) out.push_back(s.Name + ":" + s.Source);
    return out;
}

}  // namespace detect::testing
