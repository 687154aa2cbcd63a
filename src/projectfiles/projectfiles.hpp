#pragma once
// A project folder as the desktop and the wizard see it: its analysis, with the folder checks
// and the wording around detection, and the plan's files written into it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "detect/plan.hpp"

namespace projectfiles {

// Nothing at the path, or something that is not a folder; compared by identity.
inline const core::Error ErrNotAFolder{"not a folder"};

// Analyses `sub` of the folder `dir` (any form of path), publishing the web service on `port`
// (0: not yet). Errors: "DIR: not a folder", "DIR has no folder \"SUB\": path not found", and
// those of the manifest file.
core::Result<detect::Plan> Analyze(const std::string& dir, std::string_view sub, int64_t port);

struct WriteResult {
    std::vector<std::string> written;  // plan keys, in the order written
    std::vector<std::string> kept;     // plan keys whose file was already there
    std::optional<core::Error> error;  // what stopped the writing; files written before it stay
};

// Writes the plan's files, and "keelpost.yml" for a plan that did not come from one, into
// `dir` in byte order of their names. An existing file is kept unless `overwrite`. A name that
// would land outside `dir`, directly or through a link inside the project, stops the writing
// before anything is touched for it.
WriteResult Write(const std::string& dir, const detect::Plan& plan, bool overwrite);

}  // namespace projectfiles
