#pragma once
// Recognising projects in the user's folders.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace desktop {

struct LocalProject {
    std::string Path;
    std::string Name;
    std::string Root;
    std::string Kind;
    bool HasManifest = false;
    bool Git = false;
};

void to_json(nlohmann::ordered_json& j, const LocalProject& p);

// Marker entries after "artisan", in the order they are tried, with the kind each gives.
extern const std::vector<std::pair<std::string, std::string>> markerKinds;

// The kind of project a folder holds, or empty when it is not a project.
std::string projectKind(const std::string& dir);

LocalProject describe(const std::string& path, const std::string& root);

// Projects in `folders` (each a project or a folder of projects, one level deep), then in
// `cloneDir` when it exists and is not listed already; sorted by lower-cased name, stably.
// Null when nothing was found.
std::optional<std::vector<LocalProject>> findProjects(const std::vector<std::string>& folders, const std::string& cloneDir);

}  // namespace desktop
