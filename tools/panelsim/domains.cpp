// Domains served by an edge server's reverse proxy, and the routes that send their traffic to
// an app.
//
// Scenario key: "domains", each {id, name, edge_server_id, routes: [{id, status, upstream_type,
// upstreams}]}. A route counts while its status is "applied" or "pending"; a route taken over
// becomes "replaced" and stays in the list as history.

#include <regex>

#include "router.hpp"

namespace panelsim {

namespace {

bool active(const json& route) {
    if (!route.is_object()) return false;
    json s = route.value("status", json());
    return s == "applied" || s == "pending";
}

bool validDomainName(const json& v) {
    static const std::regex pattern("([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z]{2,63}");
    return v.is_string() && v.get<std::string>().size() <= 253 && std::regex_match(v.get<std::string>(), pattern);
}

long long topId(const json& list, long long top) {
    for (auto& rec : list)
        if (rec.is_object() && rec.contains("id") && rec["id"].is_number_integer()) top = std::max(top, rec["id"].get<long long>());
    return top;
}

Reply createDomain(Call& c) {
    json& domains = listOf(c.state, "domains");
    const json& b = c.body.is_object() ? c.body : json::object();
    json name = b.value("name", json()), edge = b.value("edge_server_id", json());
    if (!validDomainName(name)) return error(422, "VALIDATION_ERROR", "name must be a domain name in small letters");
    if (edge.is_null() || idText(edge).empty()) return error(422, "VALIDATION_ERROR", "edge_server_id is required");
    bool known = false;
    for (auto& s : listOf(c.state, "servers")) known = known || (s.is_object() && s.contains("id") && idText(s["id"]) == idText(edge));
    if (!known) return error(422, "VALIDATION_ERROR", "server " + idText(edge) + " not found");
    for (auto& d : domains)
        if (d.is_object() && d.value("name", json()) == name)
            return error(409, "CONFLICT", "domain " + name.get<std::string>() + " already exists");

    json rec = {{"id", topId(domains, 0) + 1}, {"name", name}, {"edge_server_id", edge}, {"routes", json::array()}};
    domains.push_back(rec);
    return ok(rec, 201);
}

// Like the real panel, a domain sends its traffic to one place: a second destination needs
// `replace`, which retires the routes in force.
Reply addRoute(Call& c) {
    json* domain = findRecord(listOf(c.state, "domains"), c.params["id"]);
    if (!domain) return notFound("domain " + c.params["id"] + " not found");
    const json& b = c.body.is_object() ? c.body : json::object();
    json type = b.value("upstream_type", json()), upstreams = b.value("upstreams", json());
    json replace = b.value("replace", json(false));
    if (type != "workload") return error(422, "VALIDATION_ERROR", "upstream_type must be \"workload\"");
    bool listOk = upstreams.is_array() && !upstreams.empty();
    for (auto& u : upstreams) listOk = listOk && u.is_string() && !u.get<std::string>().empty();
    if (!listOk) return error(422, "VALIDATION_ERROR", "upstreams must be a list of addresses");
    if (!replace.is_boolean()) return error(422, "VALIDATION_ERROR", "replace must be true or false");

    json& routes = (*domain)["routes"];
    if (!routes.is_array()) routes = json::array();
    std::string name = domain->value("name", std::string());
    if (replace.get<bool>()) {
        for (auto& r : routes)
            if (active(r)) r["status"] = "replaced";
    } else {
        const json* same = nullptr;
        for (auto& r : routes) {
            if (!active(r)) continue;
            if (r.value("upstreams", json()) != upstreams)
                return error(409, "ROUTE_CONFLICT",
                             name + " already routes to " + r.value("upstreams", json()).dump() + "; send replace to take it over");
            same = &r;
        }
        if (same) return ok(*same);
    }

    long long top = 0;
    for (auto& d : listOf(c.state, "domains"))
        if (d.is_object() && d.contains("routes") && d["routes"].is_array()) top = topId(d["routes"], top);
    // The edge agent applies it a moment later; until then the panel shows it pending.
    json route = {{"id", top + 1}, {"status", "pending"}, {"upstream_type", type}, {"upstreams", upstreams}};
    routes.push_back(route);
    return ok(route, 201);
}

}  // namespace

void addDomains(Router& r) {
    r.collection("/domains", "domains", "domain");
    r.add("POST", "/domains", createDomain);
    r.add("POST", "/domains/{id}/routes", addRoute);
}

}  // namespace panelsim
