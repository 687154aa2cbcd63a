// Shared services (databases, caches) and the kinds the panel can start.

#include <regex>

#include "progress.hpp"
#include "router.hpp"

namespace panelsim {

namespace {

bool validName(const json& v) {
    // regex_match must cover the whole text, so "db-1" passes while "1db", "Db" and the empty text
    // fail. The pattern is built once and kept.
    static const std::regex pattern("[a-z][a-z0-9-]*");
    return v.is_string() && v.get<std::string>().size() <= 63 && std::regex_match(v.get<std::string>(), pattern);
}

Reply create(Call& c) {
    // The listOf calls below may add keys to the state; its objects are std::map, so this
    // reference stays valid.
    json& services = listOf(c.state, "services");
    // Mixing a member with a temporary makes `b` a copy either way, kept alive by the const
    // reference.
    const json& b = c.body.is_object() ? c.body : json::object();
    json name = b.value("name", json()), type = b.value("type", json()), serverId = b.value("server_id", json());
    if (!validName(name))
        return error(422, "VALIDATION_ERROR", "name must start with a small letter and hold only small letters, digits and dashes");
    if (!type.is_string() || type.get<std::string>().empty()) return error(422, "VALIDATION_ERROR", "type is required");
    json& types = listOf(c.state, "service_types");
    bool known = false;
    // The type must be listed in the scenario's service_types; without that list every type is
    // refused.
    for (auto& t : types) known = known || (t.is_object() && t.value("type", json()) == type);
    if (!known) return error(422, "VALIDATION_ERROR", "unknown service type " + type.get<std::string>());
    if (serverId.is_null() || idText(serverId).empty()) return error(422, "VALIDATION_ERROR", "server_id is required");

    // Only by id: a server's name is not its id here.
    json* server = nullptr;
    // Both ids are compared as text, so a request may send 3 or "3".
    for (auto& s : listOf(c.state, "servers"))
        if (s.is_object() && s.contains("id") && idText(s["id"]) == idText(serverId)) server = &s;
    if (!server) return error(422, "VALIDATION_ERROR", "server " + idText(serverId) + " not found");
    // A server without a status reads as null and so counts as not online.
    if (server->value("status", json()) != "online")
        return error(409, "SERVER_OFFLINE", "server " + server->value("name", idText(serverId)) + " is not online");

    for (auto& s : services)
        if (s.is_object() && s.value("name", json()) == name)
            return error(409, "CONFLICT", "a service named " + name.get<std::string>() + " already exists");

    // server_id comes from the server's own record, so a request's "3" is stored as 3 when the
    // record holds a number.
    json rec = {{"id", nextId(services)},       {"name", name},         {"type", type},
                {"server_id", (*server)["id"]}, {"status", "starting"}, {"binding_count", 0}};
    services.push_back(rec);
    // A new instance starts on the server over the next looks; a scenario may make it fail or hang.
    startScript(c.state, "service", name.get<std::string>(), "service_status_script", json::array({"running"}));
    return ok(rec, 201);
}

// Only by name, the key the clients use; a service that apps use keeps its data.
Reply remove(Call& c) {
    json& services = listOf(c.state, "services");
    const std::string& name = c.params["name"];
    for (auto it = services.begin(); it != services.end(); ++it) {
        if (!it->is_object() || it->value("name", json()) != name) continue;
        // A missing count is taken as 0, so a record without one can be removed.
        json count = it->value("binding_count", json(0));
        if (count.is_number() && count.get<double>() > 0)
            return error(409, "SERVICE_IN_USE", "service " + name + " is used by " + idText(count) + " app(s)");
        // Erasing makes the iterator invalid, so the loop must end here.
        services.erase(it);
        return noContent();
    }
    return notFound("service " + name + " not found");
}

Reply show(Call& c) {
    json* rec = findRecord(listOf(c.state, "services"), c.params["name"]);
    if (!rec) return notFound("service " + c.params["name"] + " not found");
    // Looking at a service can change it: the next status is stored in the record before it is
    // sent, and an empty one leaves it alone. The script is asked for by the record's name, as
    // create() started it, even when the path held an id.
    std::string next = nextStatus(c.state, "service", idText(rec->value("name", json())));
    if (!next.empty()) (*rec)["status"] = next;
    return ok(*rec);
}

}  // namespace

void addServices(Router& r) {
    // The list shows statuses as stored and does not ask for the next one; only the route for a
    // single service does.
    r.add("GET", "/services", [](Call& c) { return ok(listOf(c.state, "services")); });
    r.add("GET", "/services/{name}", show);
    r.add("POST", "/services", create);
    r.add("DELETE", "/services/{name}", remove);
    r.add("GET", "/service-types", [](Call& c) { return ok(listOf(c.state, "service_types")); });
}

}  // namespace panelsim
