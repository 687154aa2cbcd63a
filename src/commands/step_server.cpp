// Step 3: the server that runs the app, among the online ones whose agent can run workloads.

#include <algorithm>
#include <map>

#include "commands/setup.hpp"
#include "core/text.hpp"

namespace commands {
namespace {

bool has(const std::vector<std::string>& roles, std::string_view role) {
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

}  // namespace

// Leaves its choice in `server` and `edge`. Failing to list the servers stops the step with that
// error.
core::Result<void> projectSetup::chooseServer() {
    auto servers = list("/servers");
    if (!servers) return std::unexpected(servers.error());
    // A failed agent listing isn't returned as an error: no roles are known then, so the step ends
    // at the "no online server" message.
    auto agents = list("/agents");

    std::map<std::string, std::vector<std::string>> roles;
    if (agents)
        for (auto& a : *agents) {
            // An agent whose `revoked_at` is missing or null counts as active. Of two active
            // agents on one server, the later one's roles replace the earlier one's.
            auto revoked = a.find("revoked_at");
            if (revoked != a.end() && !revoked->is_null()) continue;
            roles[fieldText(a, "server_id")] = strList(a.value("roles", Value()));
        }

    // These point into `servers`, which must stay unchanged while they are in use.
    std::vector<const Value*> eligible;
    for (auto& s : *servers)
        if (fieldText(s, "status") == "online" && has(roles[fieldText(s, "id")], "worker")) eligible.push_back(&s);
    if (eligible.empty())
        return core::fail(exitError(1, "no online server with the worker role; add one in the panel (Servers → Add server)"));

    const Value* chosen = nullptr;
    // A server named in the options must equal a name or id exactly, and only eligible servers are
    // searched, so one that is offline fails here with code 4.
    if (!opts.server.empty()) {
        auto named = [&](const Value& s, const char* key) {
            auto it = s.find(key);
            return it != s.end() && it->is_string() && it->get<std::string>() == opts.server;
        };
        for (auto* s : eligible)
            if (named(*s, "name") || named(*s, "id")) {
                chosen = s;
                break;
            }
        if (!chosen) return core::fail(exitError(4, "no online worker server " + core::quote(opts.server)));
    } else if (eligible.size() == 1) {
        chosen = eligible[0];
    } else {
        std::vector<std::string> options;
        for (auto* s : eligible)
            options.push_back(fieldText(*s, "name") + " (" + fieldText(*s, "primary_ip") + ", roles " +
                              core::join(roles[fieldText(*s, "id")], ",") + ")");
        int64_t i = choose("Which server should run it?", options, 0);
        // An answer outside the list falls back to the first eligible server.
        if (i < 0 || i >= static_cast<int64_t>(eligible.size())) i = 0;
        chosen = eligible[static_cast<size_t>(i)];
    }
    // Copied, because `chosen` points into a list that ends with this method.
    server = *chosen;
    edge = has(roles[fieldText(server, "id")], "proxy");
    say("  server: {} ({})\n", fieldText(server, "name"), fieldText(server, "primary_ip"));
    return {};
}

}  // namespace commands
