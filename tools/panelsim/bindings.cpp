// Service bindings: how an environment's app reaches a database or cache, either inside a
// shared instance or in a dedicated one of its own.

#include "progress.hpp"
#include "router.hpp"

namespace panelsim {

namespace {

// Matches on the project and environment exactly as the path spelled them, the same values that
// create stores. A record lacking either field compares as null and does not match.
bool sameEnvironment(const json& rec, const Call& c) {
    return rec.is_object() && rec.value("project", json()) == c.params.at("project") &&
           rec.value("environment", json()) == c.params.at("env");
}

// What a client sees of a binding: its own fields, not where the double files it.
json visible(const json& rec) {
    json out = rec;
    out.erase("project");
    out.erase("environment");
    return out;
}

Reply list(Call& c) {
    if (!callEnvironment(c)) return environmentNotFound(c);
    json out = json::array();
    for (auto& rec : listOf(c.state, "bindings"))
        if (sameEnvironment(rec, c)) out.push_back(visible(rec));
    return ok(out);
}

Reply create(Call& c) {
    if (!callEnvironment(c)) return environmentNotFound(c);
    // A body that is not an object is treated as an empty one and so gets the refusal about the
    // missing name.
    const json& b = c.body.is_object() ? c.body : json::object();
    json name = b.value("name", json());
    if (!name.is_string() || name.get<std::string>().empty()) return error(422, "VALIDATION_ERROR", "name is required");

    json& bindings = listOf(c.state, "bindings");
    // Names are unique within one environment only; another environment may use the same name.
    for (auto& rec : bindings)
        if (sameEnvironment(rec, c) && rec.value("name", json()) == name)
            return error(409, "CONFLICT", "binding " + name.get<std::string>() + " already exists");

    json rec = {{"id", nextId(bindings)}, {"project", c.params["project"]}, {"environment", c.params["env"]}, {"name", name}};
    if (b.value("isolation", json()) == "dedicated") {
        json type = b.value("type", json());
        bool known = false;
        for (auto& t : listOf(c.state, "service_types")) known = known || (t.is_object() && t.value("type", json()) == type);
        if (!type.is_string() || !known) return error(422, "VALIDATION_ERROR", "a dedicated binding needs a known service type");
        rec["isolation"] = "dedicated";
        rec["type"] = type;
        // Null because a dedicated binding has no entry in the shared services.
        rec["service"] = nullptr;
    } else {
        json service = b.value("service", json());
        if (!service.is_string() || service.get<std::string>().empty())
            return error(422, "VALIDATION_ERROR", "service is required unless isolation is \"dedicated\"");
        json* svc = nullptr;
        for (auto& s : listOf(c.state, "services"))
            if (s.is_object() && s.value("name", json()) == service) svc = &s;
        // Every refusal comes before the count is raised, so a rejected request leaves the service
        // as it was.
        if (!svc) return error(422, "VALIDATION_ERROR", "service " + service.get<std::string>() + " not found");
        // A missing or non-numeric count starts from 0: no count becomes 1, and 4 becomes 5.
        json count = svc->value("binding_count", json(0));
        (*svc)["binding_count"] = (count.is_number() ? count.get<long long>() : 0) + 1;
        rec["isolation"] = "shared";
        rec["type"] = svc->value("type", json());
        rec["service"] = service;
    }
    // The stored record keeps its project and environment, which sameEnvironment needs later; only
    // the reply leaves them out.
    bindings.push_back(rec);
    return ok(visible(rec), 201);
}

}  // namespace

void addBindings(Router& r) {
    r.add("GET", "/projects/{project}/environments/{env}/bindings", list);
    r.add("POST", "/projects/{project}/environments/{env}/bindings", create);
}

}  // namespace panelsim
