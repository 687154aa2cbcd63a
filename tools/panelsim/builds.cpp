// Builds of a commit into an image, and the deployments that put an image on the environment's
// server. Both move on each time a client looks (at a build alone or at the environment's list
// of builds), along the scenario's "build_script" and "deployment_script" (by default they are
// done at the first look):
//
//   "build_script": ["queued", "running", "completed"]   the statuses of a build's looks
//   "build_error": {"message": "…"}                      a failed build's error; also the error of
//                                                        a completed build that starts no deployment
//   "build_starts_deployment": false                     a completed build never gets a deployment
//   "deployment_delay_polls": 2                          looks at a completed build before its
//                                                        deployment id shows
//   "deployment_script": ["running", "awaiting_approval", "completed"]
//   "deployment_error": {"message": "…"}                 a failed deployment's error
//
// A deployment that reaches "awaiting_approval" stays there until it is approved. A commit
// that already has a completed build of the project is refused with ALREADY_BUILT, naming the
// image; without an agent that has the builder role every build is refused with NO_BUILDER.

#include "core/uuid.hpp"
#include "progress.hpp"
#include "router.hpp"

namespace panelsim {

namespace {

bool isOneOf(const json& status, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (status == n) return true;
    return false;
}

bool buildEnded(const json& status) { return isOneOf(status, {"completed", "failed", "cancelled"}); }

bool deploymentEnded(const json& status) {
    return isOneOf(status, {"completed", "failed", "rejected", "cancelled", "rolled_back", "rollback_failed"});
}

bool hasBuilder(json& state) {
    for (auto& a : listOf(state, "agents")) {
        if (!a.is_object() || !a.value("revoked_at", json()).is_null() || !a.contains("roles") || !a["roles"].is_array()) continue;
        for (auto& role : a["roles"])
            if (role == "builder") return true;
    }
    return false;
}

json createDeployment(json& state, const json& project, const json& env, const json& image, const json& buildId) {
    json& deployments = listOf(state, "deployments");
    json rec = {{"id", nextId(deployments)}, {"project", project}, {"environment", env}, {"build_id", buildId}, {"image", image},
                {"status", "queued"},        {"error", nullptr}};
    deployments.push_back(rec);
    startScript(state, "deployment", idText(rec["id"]), "deployment_script", json::array({"completed"}));
    return rec;
}

// Where the environment's images go, as its stored configuration says.
std::string repositoryOf(json& state, const json& build) {
    json* env = findEnvironment(state, idText(build.value("project", json())), idText(build.value("environment", json())));
    if (env && env->contains("config") && (*env)["config"].is_object()) {
        json image = (*env)["config"].value("image", json());
        if (image.is_object() && image.value("repository", json()).is_string()) return image["repository"];
    }
    return "registry.invalid/" + idText(build.value("project", json())) + "/app";
}

Reply createBuild(Call& c) {
    if (!callEnvironment(c)) return environmentNotFound(c);
    json commit = c.body.is_object() ? c.body.value("commit", json()) : json();
    if (!commit.is_string() || commit.get<std::string>().empty()) return error(422, "VALIDATION_ERROR", "commit is required");
    json& builds = listOf(c.state, "builds");
    for (auto& b : builds) {
        if (!b.is_object() || b.value("project", json()) != c.params["project"] || b.value("commit", json()) != commit ||
            b.value("status", json()) != "completed" || !b.value("image", json()).is_string())
            continue;
        return error(409, "ALREADY_BUILT",
                     "commit " + commit.get<std::string>().substr(0, 12) + " is already built (" + b["image"].get<std::string>() + ")");
    }
    if (!hasBuilder(c.state)) return error(409, "NO_BUILDER", "no server has the builder role");

    json rec = {{"id", nextId(builds)},
                {"project", c.params["project"]},
                {"environment", c.params["env"]},
                {"commit", commit},
                {"deploy", c.body.value("deploy", json(false)) == true},
                {"status", "queued"},
                {"image", nullptr},
                {"deployment_id", nullptr},
                {"error", nullptr}};
    builds.push_back(rec);
    std::string id = idText(rec["id"]);
    startScript(c.state, "build", id, "build_script", json::array({"completed"}));
    json delay = c.state.value("deployment_delay_polls", json(0));
    c.state["build_deployment_waits"][id] = delay.is_number_integer() ? delay : json(0);
    return ok(rec, 201);
}

// One look at a build: its status takes the next step of its script, and a completed build
// that deploys gets its deployment.
void advanceBuild(json& state, json& b) {
    std::string id = idText(b["id"]);
    if (!buildEnded(b["status"])) {
        if (std::string next = nextStatus(state, "build", id); !next.empty()) b["status"] = next;
        if (isOneOf(b["status"], {"failed", "cancelled"})) b["error"] = state.value("build_error", json{{"message", "the build failed"}});
        if (b["status"] == "completed") {
            b["image"] = repositoryOf(state, b) + "@sha256:" + core::randomHex(32);
            if (state.value("build_starts_deployment", json(true)) == false) b["error"] = state.value("build_error", json());
        }
    }
    bool starts = b.value("deploy", json()) == true && state.value("build_starts_deployment", json(true)) != false;
    if (b["status"] == "completed" && b["deployment_id"].is_null() && starts) {
        json& waits = state["build_deployment_waits"][id];
        if (waits.is_number_integer() && waits.get<long long>() > 0) {
            waits = waits.get<long long>() - 1;
        } else {
            json d = createDeployment(state, b["project"], b["environment"], b["image"], b["id"]);
            b["deployment_id"] = d["id"];
        }
    }
}

Reply showBuild(Call& c) {
    json* b = findRecord(listOf(c.state, "builds"), c.params["id"]);
    if (!b) return notFound("build " + c.params["id"] + " not found");
    advanceBuild(c.state, *b);
    return ok(*b);
}

// Newest first; listing looks at each build, so statuses move on as they do for /builds/{id}.
Reply listBuilds(Call& c) {
    if (!callEnvironment(c)) return environmentNotFound(c);
    // Builds keep the project as the caller named it: its name or its id.
    json* project = findRecord(listOf(c.state, "projects"), c.params["project"]);
    std::string name = project->value("name", std::string()), id = idText(project->value("id", json()));
    json out = json::array();
    json& builds = listOf(c.state, "builds");
    for (auto it = builds.rbegin(); it != builds.rend(); ++it) {
        if (!it->is_object() || it->value("environment", json()) != c.params["env"]) continue;
        std::string owner = idText(it->value("project", json()));
        if (owner.empty() || (owner != name && owner != id)) continue;
        advanceBuild(c.state, *it);
        out.push_back(*it);
    }
    return ok(out);
}

Reply createDeploymentCall(Call& c) {
    if (!callEnvironment(c)) return environmentNotFound(c);
    json image = c.body.is_object() ? c.body.value("image", json()) : json();
    if (!image.is_string() || image.get<std::string>().empty()) return error(422, "VALIDATION_ERROR", "image is required");
    return ok(createDeployment(c.state, c.params["project"], c.params["env"], image, nullptr), 201);
}

Reply showDeployment(Call& c) {
    json* d = findRecord(listOf(c.state, "deployments"), c.params["id"]);
    if (!d) return notFound("deployment " + c.params["id"] + " not found");
    json& status = (*d)["status"];
    bool held = status == "awaiting_approval" && d->value("approved", json(false)) != true;
    if (!deploymentEnded(status) && !held) {
        if (std::string next = nextStatus(c.state, "deployment", idText((*d)["id"])); !next.empty()) status = next;
        if (deploymentEnded(status) && status != "completed")
            (*d)["error"] = c.state.value("deployment_error", json{{"message", "the deployment failed"}});
    }
    return ok(*d);
}

Reply approve(Call& c) {
    json* d = findRecord(listOf(c.state, "deployments"), c.params["id"]);
    if (!d) return notFound("deployment " + c.params["id"] + " not found");
    if ((*d)["status"] != "awaiting_approval" || d->value("approved", json(false)) == true)
        return error(409, "NOT_AWAITING_APPROVAL", "deployment " + c.params["id"] + " is not waiting for an approval");
    (*d)["approved"] = true;
    return ok(*d);
}

}  // namespace

void addBuilds(Router& r) {
    r.add("POST", "/projects/{project}/environments/{env}/builds", createBuild);
    r.add("GET", "/projects/{project}/environments/{env}/builds", listBuilds);
    r.add("GET", "/builds/{id}", showBuild);
    r.add("POST", "/projects/{project}/environments/{env}/deployments", createDeploymentCall);
    r.add("GET", "/deployments/{id}", showDeployment);
    r.add("POST", "/deployments/{id}/approve", approve);
}

}  // namespace panelsim
