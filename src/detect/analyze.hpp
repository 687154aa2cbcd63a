#pragma once
// Detection's entry point: what a project folder is and how it runs in a container.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "detect/plan.hpp"
#include "detect/tree.hpp"

namespace detect {

// The requested sub-folder does not exist; compared by identity, never by text.
inline const core::Error ErrPathNotFound{"path not found"};

// Analyses `sub` (relative to the tree's root; empty for the root, which also looks for apps
// one level down) and completes the plan with the web service published on `port` of the
// server's loopback address (0 or less: not published).
core::Result<Plan> Analyze(const Tree& fsys, std::string_view sub, int64_t port);

// The plan written in the project's manifest file, none when there is no manifest, or the
// manifest's error.
core::Result<std::optional<Plan>> keelpostConfig(const Tree& fsys, int64_t port);

}  // namespace detect
