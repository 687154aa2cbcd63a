#pragma once
// A project's analysis as the page shows it: the plan and the manifest text that goes with it.

#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "detect/plan.hpp"

namespace keelpost {

struct Analysis {
    detect::Plan Plan;
    std::string KeelpostYML;   // empty when no manifest could be made for the plan
    bool HasManifest = false;  // the plan was read from the project's own manifest file
};

void to_json(nlohmann::ordered_json& j, const Analysis& a);

// Analyses `sub` of the project folder `dir` with no port published yet.
core::Result<Analysis> Analyze(const std::string& dir, const std::string& sub);

}  // namespace keelpost
