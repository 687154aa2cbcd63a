// Firewall rules of the servers, and what each server offers over the private network.
//
// Scenario keys: "firewall_rules" (every rule; `server_id` null for a rule on every server)
// and "firewalls" (server id to its apply `state` and mesh `services`).

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>

#include "core/text.hpp"
#include "router.hpp"

namespace panelsim {

namespace {

bool oneOf(const json& v, std::initializer_list<const char*> allowed) {
    if (!v.is_string()) return false;
    return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return v == a; });
}

bool portNumber(std::string_view s, int& out) {
    if (s.empty() || s.size() > 5) return false;
    out = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        out = out * 10 + (c - '0');
    }
    return out >= 1 && out <= 65535;
}

// "22", "80,443", "8000-8100"; empty means every port.
bool validPorts(const std::string& ports) {
    if (ports.empty()) return true;
    for (auto& part : core::split(ports, ",")) {
        auto p = core::trim(part);
        auto dash = p.find('-');
        int lo = 0, hi = 0;
        if (dash == std::string_view::npos) {
            if (!portNumber(p, lo)) return false;
        } else if (!portNumber(p.substr(0, dash), lo) || !portNumber(p.substr(dash + 1), hi) || lo > hi) {
            return false;
        }
    }
    return true;
}

bool coversPort(const std::string& ports, int port) {
    if (ports.empty()) return true;
    for (auto& part : core::split(ports, ",")) {
        auto p = core::trim(part);
        auto dash = p.find('-');
        int lo = 0, hi = 0;
        if (dash == std::string_view::npos) {
            if (portNumber(p, lo) && lo == port) return true;
        } else if (portNumber(p.substr(0, dash), lo) && portNumber(p.substr(dash + 1), hi) && lo <= port && port <= hi) {
            return true;
        }
    }
    return false;
}

// Addresses and networks, IPv4 or IPv6, separated by commas.
bool validAddresses(const std::string& peer) {
    auto parts = core::split(peer, ",");
    if (core::trim(peer).empty()) return false;
    for (auto& part : parts) {
        auto p = core::trim(part);
        if (p.empty()) return false;
        for (char c : p)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':' && c != '/') return false;
    }
    return true;
}

std::string nowUTC() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

json defaultState() { return {{"error", nullptr}, {"available", true}, {"applied_at", nullptr}}; }

json& firewallOf(json& state, const std::string& serverId) {
    json& all = state["firewalls"];
    if (!all.is_object()) all = json::object();
    json& fw = all[serverId];
    if (!fw.is_object()) fw = json::object();
    if (!fw["state"].is_object()) fw["state"] = defaultState();
    if (!fw["services"].is_array()) fw["services"] = json::array();
    return fw;
}

bool appliesTo(const json& rule, const std::string& serverId) {
    auto it = rule.find("server_id");
    return it == rule.end() || it->is_null() || idText(*it) == serverId;
}

Reply invalid(std::string message) { return error(422, "VALIDATION_ERROR", std::move(message)); }

Reply list(Call& c) {
    const json* server = findRecord(listOf(c.state, "servers"), c.params["id"]);
    if (!server) return notFound("server " + c.params["id"] + " not found");
    // Rules and state are kept by the server's id, whether it was asked for by id or name.
    const std::string id = idText((*server)["id"]);
    json& fw = firewallOf(c.state, id);
    json rules = json::array();
    for (auto& rule : listOf(c.state, "firewall_rules")) {
        if (!rule.is_object() || !appliesTo(rule, id)) continue;
        json shown = rule;
        shown["scope"] = rule.value("server_id", json()).is_null() ? "all" : "server";
        rules.push_back(std::move(shown));
    }
    return ok({{"state", fw["state"]}, {"rules", rules}, {"services", fw["services"]}});
}

Reply add(Call& c) {
    const json& b = c.body;
    if (!b.is_object()) return invalid("the body must be a JSON object");
    json servers = listOf(c.state, "servers");

    json serverId = b.value("server_id", json());
    if (!serverId.is_null() && !findRecord(servers, idText(serverId))) return notFound("server " + idText(serverId) + " not found");
    if (!oneOf(b.value("direction", json()), {"in", "out"})) return invalid("direction must be in or out");
    if (!oneOf(b.value("action", json()), {"allow", "deny"})) return invalid("action must be allow or deny");
    if (!oneOf(b.value("protocol", json()), {"tcp", "udp", "icmp", "any"})) return invalid("protocol must be tcp, udp, icmp or any");
    if (!oneOf(b.value("peer_kind", json()), {"any", "cidr", "server", "network"}))
        return invalid("peer_kind must be any, cidr, server or network");

    const std::string direction = textField(b, "direction"), action = textField(b, "action"), protocol = textField(b, "protocol"),
                      peerKind = textField(b, "peer_kind"), comment = textField(b, "comment");
    const std::string ports{core::trim(textField(b, "ports"))};
    if (!validPorts(ports)) return invalid("ports: use a port, a list (80,443) or a range (8000-8100) between 1 and 65535");
    if (!ports.empty() && (protocol == "icmp" || protocol == "any")) return invalid("ports need the protocol tcp or udp");
    if (comment.size() > 80) return invalid("comment: at most 80 characters");

    json peer = nullptr;
    std::string peerText;
    if (peerKind == "cidr") {
        std::string addresses{core::trim(textField(b, "peer"))};
        if (!validAddresses(addresses)) return invalid("peer: enter IP addresses or networks, such as 203.0.113.0/24");
        peer = addresses;
        peerText = addresses;
    } else if (peerKind == "server") {
        const json* other = b.contains("peer") ? findRecord(servers, idText(b["peer"])) : nullptr;
        if (!other) return invalid("peer: choose one of the servers");
        peer = idText(b["peer"]);
        peerText = other->value("name", idText((*other)["id"]));
    } else {
        peerText = peerKind == "network" ? "the private network" : "anywhere";
    }

    // A rule that shuts the door on the panel's own way in is only added when asked twice.
    if (!b.value("confirm", false) && action == "deny" && peerKind != "network") {
        if (direction == "in" && (protocol == "tcp" || protocol == "any") && coversPort(ports, 22))
            return error(409, "CONFIRMATION_REQUIRED",
                         "this rule blocks port 22: you may lose SSH access to the server. Confirm to add it anyway");
        if (direction == "out" && protocol == "any" && peerKind == "any")
            return error(409, "CONFIRMATION_REQUIRED",
                         "this rule blocks all outgoing traffic: the server's agent would stop answering. Confirm to add it anyway");
    }

    std::string ruleText = action + " " + direction + " " + protocol;
    if (!ports.empty()) ruleText += " " + ports;
    ruleText += (direction == "in" ? " from " : " to ") + peerText;

    json& rules = listOf(c.state, "firewall_rules");
    long long next = 1;
    for (auto& r : rules)
        if (r.is_object() && r.contains("id") && r["id"].is_number_integer()) next = std::max(next, r["id"].get<long long>() + 1);
    json rule = {{"id", next},     {"server_id", serverId}, {"direction", direction}, {"action", action},   {"protocol", protocol},
                 {"ports", ports}, {"peer_kind", peerKind}, {"peer", peer},           {"comment", comment}, {"text", ruleText}};
    rules.push_back(rule);

    const std::string when = nowUTC();
    for (auto& s : servers) {
        if (!s.is_object() || !appliesTo(rule, idText(s["id"]))) continue;
        json& st = firewallOf(c.state, idText(s["id"]))["state"];
        if (st.value("available", true) && st.value("error", json()).is_null()) st["applied_at"] = when;
    }
    rule["scope"] = serverId.is_null() ? "all" : "server";
    return ok(rule, 201);
}

Reply remove(Call& c) {
    json& rules = listOf(c.state, "firewall_rules");
    const std::string id = c.params["id"];
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (it->is_object() && it->contains("id") && idText((*it)["id"]) == id) {
            rules.erase(it);
            return noContent();
        }
    }
    return notFound("firewall rule " + id + " not found");
}

}  // namespace

void addFirewall(Router& r) {
    r.add("GET", "/servers/{id}/firewall", list);
    r.add("POST", "/firewall-rules", add);
    r.add("DELETE", "/firewall-rules/{id}", remove);
}

}  // namespace panelsim
