// The Git accounts connected in the panel and the repositories they see, with the files of
// each branch so that the panel can read a repository without a clone.
//
//   "git_connections": [{"id", "name", "kind" ("app" for a GitHub App), "provider", "username"}]
//   "repositories": [{"id", "connection_id", "repository" ("owner/name"), "default_branch",
//                     "private", "project" (set once something was launched from it),
//                     "https_url", "ssh_url",
//                     "commit": "<head of the default branch>",
//                     "files": {"package.json": "…", "src/server.js": "…"},
//                     "branches": {"next": {"commit": "…", "files": {…}}}}]
//
// Clients see a repository without its commit, files and branches, as the panel lists it.

#include "core/text.hpp"
#include "detect/analyze.hpp"
#include "detect/plan.hpp"
#include "launch.hpp"

namespace panelsim {

json* findRepository(json& state, const std::string& connection, const std::string& id) {
    for (auto& r : listOf(state, "repositories"))
        if (r.is_object() && idText(r.value("connection_id", json())) == connection && idText(r.value("id", json())) == id) return &r;
    return nullptr;
}

Branch findBranch(const json& repo, const std::string& name) {
    auto text = [](const json& rec, const char* key) {
        auto it = rec.find(key);
        return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto files = [](const json& rec) {
        auto it = rec.find("files");
        return it != rec.end() ? &*it : nullptr;
    };
    if (!repo.is_object() || name.empty()) return {};
    if (name == text(repo, "default_branch")) return {name, text(repo, "commit"), files(repo)};
    auto branches = repo.find("branches");
    if (branches == repo.end() || !branches->is_object()) return {};
    auto b = branches->find(name);
    if (b == branches->end() || !b->is_object()) return {};
    return {name, text(*b, "commit"), files(*b)};
}

core::Result<json> analyzeBranch(const json& repo, const Branch& branch, const std::string& path, int64_t port) {
    detect::MapTree tree;
    if (branch.files && branch.files->is_object())
        for (auto& [name, content] : branch.files->items())
            if (content.is_string()) tree.add(name, content.get<std::string>());
    auto plan = detect::Analyze(tree, path, port);
    if (!plan) {
        if (!plan.error().is(detect::ErrPathNotFound)) return std::unexpected(plan.error());
        return core::fail(core::Error::wrap(repo.value("repository", std::string()) + " has no folder " + core::quote(path), plan.error()));
    }
    nlohmann::ordered_json out = *plan;
    return json(out);
}

namespace {

json visible(const json& repo) {
    json out = repo;
    for (const char* internal : {"connection_id", "commit", "files", "branches"}) out.erase(internal);
    return out;
}

Reply repositories(Call& c) {
    if (!findRecord(listOf(c.state, "git_connections"), c.params["id"])) return notFound("git connection " + c.params["id"] + " not found");
    std::string search;
    if (auto it = c.query.find("search"); it != c.query.end()) search = core::lower(it->second);
    json out = json::array();
    for (auto& r : listOf(c.state, "repositories")) {
        if (!r.is_object() || idText(r.value("connection_id", json())) != c.params["id"]) continue;
        if (!search.empty() && !core::contains(core::lower(r.value("repository", std::string())), search)) continue;
        out.push_back(visible(r));
    }
    return ok(out);
}

}  // namespace

void addGit(Router& r) {
    r.collection("/git/connections", "git_connections", "git connection");
    r.add("GET", "/git/connections/{id}/repositories", repositories);
}

}  // namespace panelsim
