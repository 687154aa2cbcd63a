/*
 * Runs the project analysis, turns the resulting plan into manifest text where it can, and writes
 * both as one JSON object whose keys keep the order they are set in.
 */
#include "keelpost/analysis.hpp"

#include "detect/manifest.hpp"
#include "projectfiles/projectfiles.hpp"

namespace keelpost {

void to_json(nlohmann::ordered_json& j, const Analysis& a) {
    j = nlohmann::ordered_json::object();
    j["plan"] = a.Plan;
    j["keelpost_yml"] = a.KeelpostYML;
    j["has_manifest"] = a.HasManifest;
}

core::Result<Analysis> Analyze(const std::string& dir, const std::string& sub) {
    auto plan = projectfiles::Analyze(dir, sub, 0);
    if (!plan) return std::unexpected(plan.error());
    Analysis a;
    // Has to be read before plan is moved from below.
    a.HasManifest = plan->Manifest.has_value();
    // The analysis stands without the manifest text: an unrecognised project has none.
    if (auto manifest = detect::ManifestOf(*plan))
        if (auto text = manifest->Marshal()) a.KeelpostYML = std::move(*text);
    a.Plan = std::move(*plan);
    return a;
}

}  // namespace keelpost
