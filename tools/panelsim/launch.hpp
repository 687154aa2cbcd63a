#pragma once
// What the Git, launch and operation families share: the repositories of the connected Git
// accounts with their files, and operations whose steps move on as a client looks.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "router.hpp"

namespace panelsim {

// The connection `id`'s repository `id`, or null.
json* findRepository(json& state, const std::string& connection, const std::string& id);

// A branch of a repository: the default branch is the record's own "commit" and "files",
// others are entries of its "branches". The name is empty when there is no such branch.
struct Branch {
    std::string name;
    std::string commit;
    const json* files = nullptr;
};
Branch findBranch(const json& repo, const std::string& name);

// The project's own detection over the branch's files: the plan as JSON, or the detection's
// error (the sub-folder's absence worded with the repository's name).
core::Result<json> analyzeBranch(const json& repo, const Branch& branch, const std::string& path, int64_t port);

// A new operation of `kind` with its steps pending; `input` is kept beside it for the steps.
json& startOperation(json& state, const std::string& kind, const std::vector<std::string>& steps, json input);
void logEvent(json& state, const std::string& operation, const std::string& type, const std::string& message);
// The operation that is neither completed nor failed for this project and environment, or null.
const json* runningOperation(json& state, const std::string& project, const std::string& environment);

// Does what the launch's step does; the error text when it fails, else empty.
std::string runLaunchStep(Call& c, const std::string& operation, const std::string& step, json& input);

}  // namespace panelsim
