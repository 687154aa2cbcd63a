// Projects, their environments and source uploads.

#include "core/uuid.hpp"
#include "router.hpp"

namespace panelsim {

void addProjects(Router& r) {
    r.collection("/projects", "projects", "project");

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
        if (!findRecord(listOf(c.state, "projects"), c.params["project"]))
            return notFound("project " + c.params["project"] + " not found");
        const FilePart* file = nullptr;
        for (auto& f : c.files)
            if (f.name == "file") file = &f;
        if (!file) return error(422, "VALIDATION_ERROR", "the upload needs a file part named \"file\"");
        json upload = {{"commit", "upload-" + core::randomHex(20)},
                       {"project", c.params["project"]},
                       {"filename", file->filename},
                       {"size", file->content.size()}};
        listOf(c.state, "uploads").push_back(upload);
        return ok(upload, 201);
    });
}

}  // namespace panelsim
