// Step 6: every database, cache or queue the app needs gets a binding in the environment, in
// an existing shared instance, a dedicated one, or a new shared one made and waited for here.

#include <fmt/format.h>

#include "commands/setup.hpp"
#include "commands/steps_support.hpp"

namespace commands {
namespace {

// A record with no name, or with one that isn't a string, matches nothing.
bool hasName(const Value& rec, const std::string& name) {
    auto it = rec.find("name");
    return it != rec.end() && it->is_string() && it->get<std::string>() == name;
}

// A type counts as known when it has a short name, which is also what new shared instances are
// named after.
bool isKnownType(const std::string& type) { return !serviceShortName(type).empty(); }

// An instance's bindings as a count; an answer without one has none.
std::string bindingCount(const Value& service) {
    std::string n = fieldText(service, "binding_count");
    return n.empty() ? "0" : n;
}

}  // namespace

// With "redis-main" and "redis-main-2" in the list, the base "redis-main" gives "redis-main-3".
// The search ends because the list is finite.
std::string freeServiceName(const std::string& base, const std::vector<Value>& services) {
    auto taken = [&](const std::string& name) {
        for (auto& s : services)
            if (hasName(s, name)) return true;
        return false;
    };
    if (!taken(base)) return base;
    for (int i = 2;; i++) {
        std::string name = fmt::format("{}-{}", base, i);
        if (!taken(name)) return name;
    }
}

core::Result<void> projectSetup::services() {
    if (plan.Services.empty()) {
        write("  none needed\n");
        return {};
    }

    // A panel that cannot list bindings is taken to have none; each service then asks again.
    auto listed = list(envPath() + "/bindings");
    std::vector<Value> bindings = listed ? *listed : std::vector<Value>{};
    auto instances = list("/services");
    // Unlike the bindings, the instances are required: without them neither the choices nor a free
    // name could be worked out.
    if (!instances) return std::unexpected(instances.error());

    // Kept as the JSON value, so that it compares with each instance's `server_id` and goes back
    // to the panel in its own type.
    const Value serverId = server.value("id", Value());
    const std::string serverName = fieldText(server, "name");

    for (auto& need : plan.Services) {
        bool bound = false;
        // A need counts as met by the binding's name alone; the type behind that binding isn't
        // compared. This is what lets a repeated run pass over services connected earlier.
        for (auto& b : bindings) bound = bound || hasName(b, need.Binding);
        if (bound) {
            say("  {}: already connected (binding {})\n", need.Type, need.Binding);
            continue;
        }
        // Tested after the bindings, so an unknown type that already has a binding is reported as
        // connected. Otherwise it's only reported, and the step goes on to the next service.
        if (!isKnownType(need.Type)) {
            say("  {}: Keelpost cannot provide it yet; set its connection settings as secrets\n", need.Type);
            continue;
        }

        // Only instances of the same type on the chosen server are offered. A record lacking
        // either field is passed over.
        std::vector<const Value*> candidates;
        for (auto& s : *instances) {
            auto type = s.find("type");
            auto sid = s.find("server_id");
            if (type == s.end() || !type->is_string() || type->get<std::string>() != need.Type) continue;
            if (sid == s.end() || *sid != serverId) continue;
            candidates.push_back(&s);
        }
        // The answers are numbered by this count: 0 to k-1 are the existing instances, k is a
        // dedicated one and k+1 a new shared one. With two candidates, 2 means dedicated and 3
        // means new shared. The options below must be added in that order.
        const int64_t k = static_cast<int64_t>(candidates.size());

        std::vector<std::string> options;
        const char* inside = need.Type == "redis" ? "user and key prefix" : "database and user";
        for (auto* c : candidates)
            options.push_back(fmt::format("shared {}: its own {} inside it, separate from other apps and environments ({} connected)",
                                          fieldText(*c, "name"), inside, bindingCount(*c)));
        options.push_back("a dedicated " + need.Type + " only for " + project + "/" + env +
                          " (its own container; good for test copies you want fully apart)");
        options.push_back("a new shared " + need.Type + " instance on " + serverName);

        int64_t answer = choose(fmt::format("The app needs {} ({}). Where should its data live?", need.Type, need.Reason), options, 0);
        // An answer out of range becomes 0, the same as the default: the first existing instance,
        // or the dedicated one when there are no candidates.
        if (answer < 0 || answer > k + 1) answer = 0;

        std::string instance;
        if (answer < k) instance = fieldText(*candidates[static_cast<size_t>(answer)], "name");

        // A dedicated instance takes a single request: the binding's body carries the type and
        // names no service, so there's nothing to create or wait for first.
        if (answer == k) {
            Value body = {{"name", need.Binding}, {"isolation", "dedicated"}, {"type", need.Type}};
            if (auto r = callPanel("POST", envPath() + "/bindings", body); !r) return std::unexpected(r.error());
            say("  {}: dedicated instance for {}/{} (binding {})\n", need.Type, project, env, need.Binding);
            continue;
        }

        // The answer k+1 leaves the name empty, which leads here to create the instance before it
        // is bound.
        if (instance.empty()) {
            instance = freeServiceName(serviceShortName(need.Type) + "-main", *instances);
            say("  creating {} {} on {} …\n", need.Type, instance, serverName);
            Value body = {{"name", instance}, {"type", need.Type}, {"server_id", serverId}};
            if (auto r = callPanel("POST", "/services", body); !r) return std::unexpected(r.error());
            // The binding is requested only once the instance reports that it's up. A failure here
            // ends the whole step, while bindings made for earlier services stay in the panel.
            if (auto r = waitService(instance); !r) return r;
        }

        // Existing and newly created shared instances meet here, and both are bound by name.
        Value body = {{"service", instance}, {"name", need.Binding}};
        if (auto r = callPanel("POST", envPath() + "/bindings", body); !r) return std::unexpected(r.error());
        say("  {}: connected to {} (binding {})\n", need.Type, instance, need.Binding);
    }
    return {};
}

// Asks first and pauses afterwards, so an instance that's already up costs no delay. 90 checks
// with 2 seconds after each make the 3 minutes of the message, not counting the time of the
// requests. A failed request or an interrupted wait ends it at once, and a status not named here
// means asking again.
core::Result<void> projectSetup::waitService(const std::string& name) {
    for (int check = 0; check < 90; check++) {
        auto svc = callPanel("GET", "/services/" + pathEscape(name));
        if (!svc) return std::unexpected(svc.error());
        std::string status = fieldText(*svc, "status");
        if (status == "ready" || status == "healthy" || status == "running") return {};
        if (status == "failed") return core::fail(fmt::format("service {} failed to start; see Operations in the panel", name));
        if (auto w = wait(std::chrono::seconds(2)); !w) return w;
    }
    return core::fail(fmt::format("service {} is not ready after 3 minutes", name));
}

}  // namespace commands
