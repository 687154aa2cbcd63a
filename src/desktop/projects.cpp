/*
 * Recognises project folders by the marker files they hold and builds the sorted project list.
 * Both describe and findProjects get the kind from kindOf and fill the record through
 * describeKind, so a folder is judged the same way on either route. findProjects tests a listed
 * folder itself first and looks at its direct subfolders only when it is not a project.
 */
#include "desktop/projects.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/files.hpp"
#include "core/text.hpp"

namespace desktop {

// The first marker present wins, so order decides mixed folders: one with both composer.json and
// package.json is "php", not "node".
const std::vector<std::pair<std::string, std::string>> markerKinds = {
    {"keelpost.yml", "keelpost"},     {"composer.json", "php"},       {"package.json", "node"}, {"go.mod", "go"},
    {"pyproject.toml", "python"},     {"requirements.txt", "python"}, {"Dockerfile", "docker"}, {"compose.yaml", "docker"},
    {"docker-compose.yml", "docker"}, {"index.html", "static"},
};

void to_json(nlohmann::ordered_json& j, const LocalProject& p) {
    j = nlohmann::ordered_json{{"path", p.Path}, {"name", p.Name}, {"root", p.Root}, {"kind", p.Kind}, {"has_manifest", p.HasManifest},
                               {"git", p.Git}};
}

namespace {

// `dir` is already clean, so plain concatenation is the joined path.
bool present(const std::string& dir, const std::string& name) { return core::exists(dir + "/" + name); }

std::string kindOf(const std::string& cleanDir) {
    // Tested before the table because a folder that also holds composer.json would otherwise come
    // out as "php".
    if (present(cleanDir, "artisan")) return "laravel";
    for (auto& [marker, kind] : markerKinds)
        if (present(cleanDir, marker)) return kind;
    return {};
}

// An unreadable folder lists as empty.
std::vector<core::DirEntry> listDir(const std::string& dir) { return core::listDir(dir).value_or(std::vector<core::DirEntry>{}); }

}  // namespace

std::string projectKind(const std::string& dir) { return kindOf(core::cleanPath(dir)); }

namespace {

// The record keeps the path as the caller wrote it, while the marker checks use the cleaned form
// that present() needs.
LocalProject describeKind(const std::string& path, const std::string& cleanPath, const std::string& root, std::string kind) {
    return LocalProject{path, core::baseName(path), root, std::move(kind), present(cleanPath, "keelpost.yml"), present(cleanPath, ".git")};
}

}  // namespace

LocalProject describe(const std::string& path, const std::string& root) {
    std::string clean = core::cleanPath(path);
    return describeKind(path, clean, root, kindOf(clean));
}

std::optional<std::vector<LocalProject>> findProjects(const std::vector<std::string>& folders, const std::string& cloneDir) {
    std::vector<std::string> search = folders;
    // The clone folder is compared as text with the listed ones and goes last, so projects already
    // found through the user's own folders keep their Root.
    if (!cloneDir.empty() && std::find(folders.begin(), folders.end(), cloneDir) == folders.end() && core::exists(cloneDir))
        search.push_back(cloneDir);

    std::set<std::string> taken;
    std::vector<LocalProject> found;
    for (auto& folder : search) {
        if (folder.empty()) continue;  // an empty entry would mean the working folder
        std::string clean = core::cleanPath(folder);
        if (std::string kind = kindOf(clean); !kind.empty()) {
            // A listed folder that is a project becomes its own Root, and its subfolders are not
            // searched.
            if (taken.insert(folder).second) found.push_back(describeKind(folder, clean, folder, std::move(kind)));
            continue;
        }
        for (auto& entry : listDir(clean)) {
            if (!entry.isDir || entry.name.starts_with(".")) continue;
            // A listed name has no separator and is never "." or "..", so this is the joined path.
            std::string path = clean == "/" ? "/" + entry.name : clean + "/" + entry.name;
            // Checked before kindOf to spare the file lookups for a path already taken, for
            // example a project that was also listed directly.
            if (taken.contains(path)) continue;
            std::string kind = kindOf(path);
            if (kind.empty()) continue;
            taken.insert(path);
            found.push_back(describeKind(path, path, folder, std::move(kind)));
        }
    }
    if (found.empty()) return std::nullopt;

    // Sorting pairs of lower-cased name and index lowers each name once and moves each record
    // once. "beta" and "Alpha" become ("beta", 0) and ("alpha", 1), which sort to Alpha, beta.
    std::vector<std::pair<std::string, size_t>> keys;
    for (size_t i = 0; i < found.size(); ++i) keys.emplace_back(core::lower(found[i].Name), i);
    std::stable_sort(keys.begin(), keys.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<LocalProject> sorted;
    sorted.reserve(found.size());
    // Each index occurs once in keys, so no record is moved from twice; found must not be read
    // after this loop.
    for (auto& [_, i] : keys) sorted.push_back(std::move(found[i]));
    return sorted;
}

}  // namespace desktop
