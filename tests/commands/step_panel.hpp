#pragma once
// What the tests of the later steps share: a small panel with one online worker server that
// can build, a project "shop" whose "production" environment runs there and a registry, and a
// run's state that has been through steps 1 to 5 against it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "panelsim/server.hpp"
#include "setup_fixture.hpp"

namespace testing_support {

using nlohmann::json;

inline json stepScenario() {
    return {
        {"tokens", {{{"token", "tok"}}}},
        {"servers",
         {{{"id", 1}, {"name", "fra-1"}, {"primary_ip", "203.0.113.10"}, {"status", "online"}},
          {{"id", 2}, {"name", "fra-2"}, {"primary_ip", "203.0.113.11"}, {"status", "online"}}}},
        {"agents",
         {{{"id", 11}, {"server_id", 1}, {"revoked_at", nullptr}, {"roles", {"builder", "worker"}}},
          {{"id", 12}, {"server_id", 2}, {"revoked_at", nullptr}, {"roles", {"worker"}}}}},
        {"service_types", {{{"type", "postgresql"}}, {{"type", "mysql"}}, {{"type", "redis"}}}},
        {"services", json::array()},
        {"registries", {{{"id", 1}, {"name", "keelpost"}, {"host", "registry.example.com"}}}},
        {"projects",
         {{{"id", 31},
           {"name", "shop"},
           {"repository_url", "https://git.example.com/ada/shop.git"},
           {"environments", {{{"name", "production"}, {"server_id", 1}}}}}}},
    };
}

// A request as the tests compare it: method, path below the API base, and body.
struct Sent {
    std::string method, path;
    json body;
    bool operator==(const Sent&) const = default;
};

inline void PrintTo(const Sent& s, std::ostream* os) { *os << s.method << " " << s.path << " " << s.body.dump(); }

class StepTest : public ::testing::Test {
protected:
    // Starts the panel on `scenario` with the run aimed at shop/production on fra-1.
    void start(json scenario) {
        panel = std::make_unique<panelsim::Server>(std::move(scenario));
        ASSERT_TRUE(panel->start());
        h = std::make_unique<SetupHarness>(*panel, "tok");
        h->ps.project = "shop";
        h->ps.env = "production";
        auto servers = h->ps.list("/servers");
        ASSERT_TRUE(servers && !servers->empty());
        h->ps.server = servers->front();
        panel->clearRequests();
    }

    std::vector<Sent> sent() const {
        std::vector<Sent> out;
        for (auto& r : panel->requests()) {
            std::string path = r.path.starts_with("/api/v1") ? r.path.substr(7) : r.path;
            out.push_back({r.method, path, r.body.empty() ? json() : json::parse(r.body, nullptr, false)});
        }
        return out;
    }

    // The requests with this method, in order.
    std::vector<Sent> sent(const std::string& method) const {
        std::vector<Sent> out;
        for (auto& s : sent())
            if (s.method == method) out.push_back(s);
        return out;
    }

    std::string output() const { return h->out.text(); }
    commands::projectSetup& ps() { return h->ps; }
    ScriptedPrompter& ui() { return h->ui; }

    std::unique_ptr<panelsim::Server> panel;
    std::unique_ptr<SetupHarness> h;
};

}  // namespace testing_support
