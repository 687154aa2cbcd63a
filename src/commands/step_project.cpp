// Step 4: the panel's project for this folder and the environment on the chosen server.

#include "commands/setup.hpp"
#include "core/files.hpp"

namespace commands {

// Finds or creates the project, then the environment, so a re-run with the same names reuses both.
// It needs server to be chosen and, without upload, repo from git(); config(), domain() and
// deploy() build their panel paths on the names set here.
core::Result<void> projectSetup::projectAndEnv() {
    project = opts.name;
    // The folder is made absolute first, since a relative one such as "." has no name to offer.
    if (project.empty()) project = ask("Project name", slug(core::baseName(absDir(dir))));
    const std::string path = "/projects/" + pathEscape(project);

    auto found = callPanel("GET", path);
    if (!found) {
        auto* apiErr = found.error().detail<mcpserver::APIError>();
        // Only a 404 means that the project is missing; other errors end the step, so nothing is
        // created because of a failed lookup.
        if (!apiErr || apiErr->Status != 404) return std::unexpected(found.error());
        Value body = {{"name", project}};
        if (!upload) body["repository_url"] = repo;
        if (auto created = callPanel("POST", "/projects", body); !created) return std::unexpected(created.error());
        say("  created project {}\n", project);
        // Read again after the POST, so that the search for environments below works on the same
        // kind of answer in both cases.
        found = callPanel("GET", path);
        if (!found) return std::unexpected(found.error());
    } else {
        say("  using project {}\n", project);
        std::string url = fieldText(*found, "repository_url");
        // A project keeps to one source, Git or uploaded zips; this check and the next refuse a
        // run of the other kind before anything is changed.
        if (upload && !url.empty())
            return core::fail(exitError(5, "project " + project + " builds from " + url + "; run this in a checkout of that repository"));
        if (!upload && url.empty())
            return core::fail(
                exitError(5, "project " + project + " is deployed from uploaded zips; use another project name for the Git version"));
    }

    env = opts.env;
    if (env.empty()) env = ask("Environment name", "production");

    const Value* existing = nullptr;
    if (found->is_object()) {
        auto envs = found->find("environments");
        if (envs != found->end() && envs->is_array())
            for (auto& e : *envs) {
                if (!e.is_object()) continue;
                auto name = e.find("name");
                if (name != e.end() && name->is_string() && name->get<std::string>() == env) {
                    existing = &e;
                    break;
                }
            }
    }
    if (existing) {
        // An environment without a server_id is accepted; one tied to another server is refused,
        // not moved.
        std::string on = fieldText(*existing, "server_id");
        if (!on.empty() && on != fieldText(server, "id"))
            return core::fail(
                exitError(5, "environment " + env + " already runs on another server; choose that server or another environment name"));
        say("  using environment {}\n", env);
        return {};
    }
    // The match is exact: "prod" gives "production", while "Prod" or "prod-eu" gives "staging".
    std::string kind = env == "production" || env == "prod" ? "production" : "staging";
    Value body = {{"name", env}, {"kind", kind}, {"server_id", server.value("id", Value())}};
    if (auto created = callPanel("POST", path + "/environments", body); !created) return std::unexpected(created.error());
    say("  created environment {} ({})\n", env, kind);
    return {};
}

}  // namespace commands
