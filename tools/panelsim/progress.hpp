#pragma once
// What the double's long-running records share: environments found by their project's and
// their own name, numeric ids, and statuses that move on each time a client looks.
//
// A scenario sets the statuses a kind of record walks through as a list, for example
// "build_script": ["queued", "running", "completed"]. Each look takes the next entry and the
// last one stays, so ["starting"] never gets ready. The scripts of live records are kept
// beside them under "<kind>_progress", so the records the clients see stay clean.

#include <algorithm>
#include <string>

#include "router.hpp"

namespace panelsim {

// The environment named `env` inside the project named (or numbered) `project`, or null.
inline json* findEnvironment(json& state, const std::string& project, const std::string& env) {
    json* p = findRecord(listOf(state, "projects"), project);
    if (!p || !p->is_object()) return nullptr;
    json& envs = (*p)["environments"];
    if (!envs.is_array()) return nullptr;
    for (auto& e : envs)
        if (e.is_object() && e.contains("name") && e["name"].is_string() && e["name"] == env) return &e;
    return nullptr;
}

// The environment that a call's {project} and {env} name, or null.
inline json* callEnvironment(Call& c) { return findEnvironment(c.state, c.params["project"], c.params["env"]); }

inline Reply environmentNotFound(Call& c) { return notFound("environment " + c.params["project"] + "/" + c.params["env"] + " not found"); }

// Gives the record `key` of `kind` the scenario's script under `scriptKey`, or `fallback`.
inline void startScript(json& state, const std::string& kind, const std::string& key, const std::string& scriptKey, const json& fallback) {
    json script = state.contains(scriptKey) && state[scriptKey].is_array() && !state[scriptKey].empty() ? state[scriptKey] : fallback;
    state[kind + "_progress"][key] = script;
}

// The next status of the record's script, empty when it has none.
inline std::string nextStatus(json& state, const std::string& kind, const std::string& key) {
    auto all = state.find(kind + "_progress");
    if (all == state.end() || !all->is_object()) return "";
    auto found = all->find(key);
    if (found == all->end() || !found->is_array() || found->empty()) return "";
    json& script = *found;
    std::string status = script.front().is_string() ? script.front().get<std::string>() : "";
    if (script.size() > 1) script.erase(script.begin());
    return status;
}

}  // namespace panelsim
