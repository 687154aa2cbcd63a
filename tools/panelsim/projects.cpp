// Projects, their environments and source uploads.

#include "core/uuid.hpp"
#include "router.hpp"

namespace panelsim {

// Registers the routes that list and create projects, add and list environments, and accept
// uploads, all working on the JSON state the calls share. Projects sit in the state's "projects"
// list and each holds its own "environments" array, so a project must exist before an environment
// or upload can be posted under it. Each POST handler does its checks before appending a record,
// then answers 201 with that record.
void addProjects(Router& r) {
    r.collection("/projects", "projects", "project");

    r.add("POST", "/projects", [](Call& c) {
        std::string name = textField(c.body, "name");
        if (name.empty()) return error(422, "VALIDATION_ERROR", "a project needs a name");
        json& projects = listOf(c.state, "projects");
        if (findRecord(projects, name)) return error(409, "CONFLICT", "project " + name + " already exists");
        json url = c.body.is_object() && c.body.contains("repository_url") ? c.body["repository_url"] : json(nullptr);
        json project = {{"id", nextId(projects, 100)}, {"name", name}, {"repository_url", url}, {"environments", json::array()}};
        projects.push_back(project);
        return ok(project, 201);
    });

    r.add("POST", "/projects/{project}/environments", [](Call& c) {
        json* project = findRecord(listOf(c.state, "projects"), c.params["project"]);
        if (!project) return notFound("project " + c.params["project"] + " not found");
        std::string name = textField(c.body, "name");
        if (name.empty()) return error(422, "VALIDATION_ERROR", "an environment needs a name");
        // A reference into the state, so the append below lands in the stored project; a missing
        // or non-array value is first replaced by an empty array.
        json& envs = (*project)["environments"];
        if (!envs.is_array()) envs = json::array();
        // Names need to be unique only within this project. findEnvironment looks environments up
        // by name and returns the first match, so a duplicate could never be reached.
        for (auto& e : envs)
            if (e.is_object() && e.value("name", "") == name) return error(409, "CONFLICT", "environment " + name + " already exists");
        json env = {{"name", name},
                    {"kind", textField(c.body, "kind")},
                    {"server_id", c.body.is_object() && c.body.contains("server_id") ? c.body["server_id"] : json(nullptr)},
                    {"stopped_at", nullptr}};
        envs.push_back(env);
        return ok(env, 201);
    });

    // Environments live inside their project's record, as the project list shows them.
    r.add("GET", "/projects/{project}/environments", [](Call& c) {
        json* project = findRecord(listOf(c.state, "projects"), c.params["project"]);
        if (!project) return notFound("project " + c.params["project"] + " not found");
        json& envs = (*project)["environments"];
        if (!envs.is_array()) envs = json::array();
        return ok(envs);
    });

    // A zip of a project's folder; the answer's commit stands for it in later builds.
    r.add("POST", "/projects/{project}/uploads", [](Call& c) {
        if (!findRecord(listOf(c.state, "projects"), c.params["project"])) return notFound("project " + c.params["project"] + " not found");
        const FilePart* file = nullptr;
        // There is no break, so if several parts are named "file" the last one wins.
        for (auto& f : c.files)
            if (f.name == "file") file = &f;
        if (!file) return error(422, "VALIDATION_ERROR", "the upload needs a file part named \"file\"");
        // Only the filename and byte count are recorded, not the content. "project" keeps the
        // path's text as the client wrote it.
        json upload = {{"commit", "upload-" + core::randomHex(20)},
                       {"project", c.params["project"]},
                       {"filename", file->filename},
                       {"size", file->content.size()}};
        listOf(c.state, "uploads").push_back(upload);
        return ok(upload, 201);
    });
}

}  // namespace panelsim
