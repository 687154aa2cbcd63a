/*
 * Answers a detector's questions about one folder and gathers the findings in a plan. File names
 * are joined to the folder and looked up through the analysis tree, which keeps what it has read,
 * so projects sharing a tree share those readings. Services and secrets keep the first entry
 * added, while an environment variable keeps its last value.
 */
#include "detect/project.hpp"

namespace detect {
namespace {

// The folder joined with a name; the tree cleans what needs cleaning.
std::string below(const std::string& dir, std::string_view name) { return dir == "." ? std::string(name) : dir + "/" + std::string(name); }

}  // namespace

bool packageJSON::has(const std::string& name) const { return Dependencies.count(name) > 0 || DevDependencies.count(name) > 0; }

std::string packageJSON::version(const std::string& name) const {
    // An empty version here falls through to DevDependencies, though has() still counts the name
    // as present.
    if (auto it = Dependencies.find(name); it != Dependencies.end() && !it->second.empty()) return it->second;
    auto it = DevDependencies.find(name);
    return it == DevDependencies.end() ? "" : it->second;
}

std::string packageJSON::script(const std::string& name) const {
    auto it = Scripts.find(name);
    return it == Scripts.end() ? "" : it->second;
}

std::string envFile::value(std::string_view name) const {
    size_t at = position(name);
    return at == npos ? std::string() : std::string(variables_[at].value);
}

project::project(const Tree& tree, std::string folder) : project(std::make_shared<const analysisTree>(tree), std::move(folder)) {}

// fsys is declared before files_, so it takes the pointer before the move empties files.
project::project(std::shared_ptr<const analysisTree> files, std::string folder)
    : fsys(files.get()), dir(std::move(folder)), files_(std::move(files)) {
    plan.Path = dir;
}

bool project::exists(std::string_view name) const { return fsys->stat(below(dir, name)) != Tree::Kind::none; }

// A missing file and an empty one both give ""; use exists() to tell them apart.
std::string project::read(std::string_view name) const { return fsys->read(below(dir, name), readLimit).value_or(""); }

std::string_view project::text(std::string_view name) const { return fsys->text(below(dir, name)); }

const packageJSON* project::package() const { return fsys->package(below(dir, "package.json")); }

const composerJSON* project::composer() const { return fsys->composer(below(dir, "composer.json")); }

std::string project::rel(std::string_view path) const {
    std::string prefix = dir + "/";
    // The slash in the prefix matters: for dir "api", "api/app/main.py" becomes "app/main.py", but
    // "apiary/x.py" stays whole.
    if (path.substr(0, prefix.size()) == prefix) return std::string(path.substr(prefix.size()));
    return std::string(path);
}

void project::warn(std::string text) { plan.Warnings.push_back(std::move(text)); }

void project::env(const std::string& name, const std::string& value) {
    // Checked before the assignment below creates the key, so a name set twice keeps its first
    // position.
    if (!plan.Env.count(name)) envOrder.push_back(name);
    plan.Env[name] = value;
}

bool project::hasService(std::string_view type) const {
    for (auto& s : plan.Services)
        if (s.Type == type) return true;
    return false;
}

void project::addService(Service s) {
    if (hasService(s.Type)) return;
    plan.Services.push_back(std::move(s));
}

void project::addSecret(Secret s) {
    // A later secret of the same name is dropped whole, even with another Source, so call order
    // decides.
    for (auto& have : plan.Secrets)
        if (have.Name == s.Name) return;
    // Apps name several: room for them at once, not one copy of the list per size.
    if (plan.Secrets.empty()) plan.Secrets.reserve(8);
    plan.Secrets.push_back(std::move(s));
}

// The result points into the caller's text, which must outlive it.
std::string_view withoutBOM(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (auto part : parts)
        if (text.find(part) != std::string_view::npos) return true;
    return false;
}

}  // namespace detect
