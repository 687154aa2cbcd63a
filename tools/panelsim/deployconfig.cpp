// What a deployment's configuration is made of: a free port on the server, the registries
// images are pushed to, the environment's stored configuration and the project's deploy key.

#include "core/uuid.hpp"
#include "progress.hpp"
#include "router.hpp"

namespace panelsim {

namespace {

// A server's "free_port" answers as it is (so a scenario can answer oddly); without one the
// double hands out 8000, 8001, … so that two apps never share a port.
Reply freePort(Call& c) {
    json* server = nullptr;
    for (auto& s : listOf(c.state, "servers"))
        if (s.is_object() && s.contains("id") && idText(s["id"]) == c.params["id"]) server = &s;
    if (!server) return notFound("server " + c.params["id"] + " not found");
    if (server->contains("free_port")) return ok({{"port", (*server)["free_port"]}});
    json& next = c.state["next_free_port"];
    if (!next.is_number_integer()) next = 8000;
    json port = next;
    next = next.get<long long>() + 1;
    return ok({{"port", port}});
}

Reply updateEnvironment(Call& c) {
    json* env = callEnvironment(c);
    if (!env) return environmentNotFound(c);
    if (!c.body.is_object()) return error(422, "VALIDATION_ERROR", "the body must be an object");
    if (c.body.contains("config")) {
        if (!c.body["config"].is_object()) return error(422, "VALIDATION_ERROR", "config must be an object");
        (*env)["config"] = c.body["config"];
    }
    return ok(*env);
}

// A project has one deploy key; asking again gives the same one.
Reply deployKey(Call& c) {
    json* project = findRecord(listOf(c.state, "projects"), c.params["project"]);
    if (!project) return notFound("project " + c.params["project"] + " not found");
    json& key = (*project)["deploy_key_public"];
    if (key.is_string() && !key.get<std::string>().empty()) return ok({{"public_key", key}});
    key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA" + core::randomHex(16) + " keelpost-" + c.params["project"];
    return ok({{"public_key", key}}, 201);
}

}  // namespace

void addDeployConfig(Router& r) {
    r.add("GET", "/servers/{id}/free-port", freePort);
    r.collection("/registries", "registries", "registry");
    r.add("PATCH", "/projects/{project}/environments/{env}", updateEnvironment);
    r.add("POST", "/projects/{project}/deploy-key", deployKey);
}

}  // namespace panelsim
