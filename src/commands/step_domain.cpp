// Step 9: the app's public addresses, each a domain on the panel served by the chosen server's
// proxy and routed to the port the app is published on; then their DNS records.

#include <re2/re2.h>

#include <algorithm>

#include "commands/setup.hpp"
#include "core/text.hpp"

namespace commands {
namespace {

// Only these two statuses count as holding an address. A route in another status is passed over in
// domain(), which can then add a new route without a question.
bool activeRoute(const Value& route) {
    std::string status = fieldText(route, "status");
    return status == "applied" || status == "pending";
}

std::string stripPrefix(std::string s, std::string_view prefix) { return s.starts_with(prefix) ? s.substr(prefix.size()) : s; }

void skipped(projectSetup& ps) { ps.write("  skipped; add one later in the panel (Domains)\n"); }

}  // namespace

std::vector<std::string> splitHosts(std::string_view text) {
    std::string s = core::lower(text);
    std::vector<std::string> hosts;
    size_t i = 0;
    while (i < s.size()) {
        size_t end = s.find_first_of(", ;", i);
        if (end == std::string::npos) end = s.size();
        std::string h = stripPrefix(stripPrefix(s.substr(i, end - i), "https://"), "http://");
        if (h.ends_with('/')) h.pop_back();
        if (!h.empty() && std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(std::move(h));
        i = end + 1;
    }
    return hosts;
}

core::Result<void> projectSetup::domain() {
    std::string text = opts.domain;
    bool asked = text.empty();
    if (asked) text = ask("Domain for the app (e.g. app.example.com; Enter to skip)", "");
    if (text.empty() || text == "-") {
        skipped(*this);
        return {};
    }
    auto hosts = splitHosts(text);
    // Only separators: no address to work on, the same as giving none.
    if (hosts.empty()) {
        skipped(*this);
        return {};
    }
    // Only a typed answer leads to the second question; addresses from the options are used as
    // given.
    if (asked) {
        auto proposal = hosts;
        if (hosts.size() == 1 && std::count(hosts[0].begin(), hosts[0].end(), '.') == 1) proposal.push_back("www." + hosts[0]);
        hosts = splitHosts(
            ask("All addresses of this app, comma separated (sub domains too, e.g. api." + hosts[0] + ")", core::join(proposal, ", ")));
        if (hosts.empty()) {
            skipped(*this);
            return {};
        }
    }

    static const RE2 namePattern(domainNamePattern);
    // Every name is checked before the first panel call, so a typo in the last one leaves no
    // domains or routes from the earlier ones.
    for (auto& h : hosts)
        if (!RE2::PartialMatch(h, namePattern)) return core::fail(exitError(2, core::quote(h) + " is not a domain name"));
    domains = hosts;

    if (!edge) {
        say("  {} has no proxy role, so it cannot serve domains itself; add the route on your edge server in the "
            "panel (Domains).\n",
            fieldText(server, "name"));
        // Cleared so that the closing message of followDeployment() names the local address and
        // not a domain this server does not serve.
        domains.clear();
        return {};
    }

    std::string upstream = fmt::format("127.0.0.1:{}", port);
    auto existing = list("/domains");
    if (!existing) return std::unexpected(existing.error());

    std::vector<std::string> routed;
    for (auto& host : hosts) {
        Value dom;
        auto found = std::find_if(existing->begin(), existing->end(), [&](const Value& d) {
            auto name = d.find("name");
            return name != d.end() && name->is_string() && name->get<std::string>() == host;
        });
        if (found != existing->end()) {
            dom = *found;
        } else {
            auto created = callPanel("POST", "/domains", Value{{"name", host}, {"edge_server_id", server.value("id", Value())}});
            if (!created) return std::unexpected(created.error());
            dom = *created;
        }

        // A domain can have several active routes, so both flags may be set; heldBy keeps the
        // upstreams of the last foreign one.
        bool ours = false, elsewhere = false;
        std::string heldBy;
        auto routes = dom.is_object() ? dom.value("routes", Value()) : Value();
        if (routes.is_array())
            for (auto& r : routes) {
                if (!r.is_object() || !activeRoute(r)) continue;
                auto ups = strList(r.value("upstreams", Value()));
                if (std::find(ups.begin(), ups.end(), upstream) != ups.end()) {
                    ours = true;
                } else {
                    elsewhere = true;
                    heldBy = core::join(ups, ", ");
                }
            }

        std::string routesPath = "/domains/" + pathEscape(fieldText(dom, "id")) + "/routes";
        Value route = {{"upstream_type", "workload"}, {"upstreams", Value::array({upstream})}};
        // Tested before ours, so an address shared with another upstream still needs the user's
        // word. The default answer is no, and declining leaves the address out of routed.
        if (elsewhere) {
            std::string q = fmt::format("{} now serves {}. Move it to {}/{}?", host, describeUpstream(heldBy), project, env);
            if (!confirm(q, false)) {
                say("  {}: left as it is\n", host);
                continue;
            }
            route["replace"] = true;
            // When ours is the only flag set, neither POST is made, so a re-run does not add the
            // same route twice.
            if (auto r = callPanel("POST", routesPath, route); !r) return std::unexpected(r.error());
        } else if (!ours) {
            if (auto r = callPanel("POST", routesPath, route); !r) return std::unexpected(r.error());
        }
        routed.push_back(host);
        say("  {} → {}/{} ({})\n", host, project, env, upstream);
    }
    // An address left with another app keeps its DNS records too.
    domains = routed;
    return dns();
}

// Names the environment of this project behind an upstream, to make the question in domain()
// clearer. It serves the wording only, so a failed panel call or no match just gives the upstream
// back.
std::string projectSetup::describeUpstream(const std::string& upstream) {
    auto proj = callPanel("GET", "/projects/" + pathEscape(project));
    if (!proj || !proj->is_object()) return upstream;
    auto envs = proj->value("environments", Value());
    if (!envs.is_array()) return upstream;
    static const RE2 portPattern(publishedPortPattern);
    for (auto& e : envs) {
        if (!e.is_object()) continue;
        auto config = e.value("config", Value());
        std::string compose = fieldText(config, "compose"), hostPort;
        if (!RE2::PartialMatch(compose, portPattern, &hostPort)) continue;
        if ("127.0.0.1:" + hostPort == upstream && fieldText(e, "server_id") == fieldText(server, "id"))
            return project + "/" + fieldText(e, "name") + " (" + upstream + ")";
    }
    return upstream;
}

}  // namespace commands
