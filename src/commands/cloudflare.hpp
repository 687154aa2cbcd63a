#pragma once
// The Cloudflare API v4 client of the DNS step: finds the zone of an address, plans the
// records that make it point at a server, and applies the plan. The token travels only in the
// Authorization header; no text this client makes carries it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "mcpserver/api.hpp"
#include "mcpserver/http.hpp"

namespace commands {

class projectSetup;

// One DNS record as the API lists it.
struct cfRecord {
    std::string ID;
    std::string Type;  // "A", "AAAA", "CNAME", …
    std::string Name;
    std::string Content;
    bool Proxied = false;
};

// The changes that make one address point at the server's IP.
struct cfPlan {
    std::string zone;              // id of the zone that holds the address
    bool ok = false;               // already points exactly as wanted
    std::vector<cfRecord> remove;  // records to delete first
    // A fitting record already exists and stays: Cloudflare refuses a second identical one.
    bool create = true;
};

// The API's base address: KEELPOST_CLOUDFLARE_API_URL when set, else Cloudflare's own.
std::string cloudflareAPIURL();

// The token found without asking: KEELPOST_CLOUDFLARE_TOKEN, the run's token file, then
// ~/.config/keelpost/cloudflare-token; empty when none holds one.
std::string cloudflareToken(const projectSetup& ps);

class cloudflare {
public:
    static constexpr std::chrono::milliseconds callLimit{30'000};  // per call, answer included
    static constexpr size_t maxAnswer = 1 << 20;

    // `ctx` ends every call early when the run ends; `limit` bounds each call.
    cloudflare(std::string token, std::shared_ptr<const mcpserver::HTTPClient> http, std::string baseURL, core::Context ctx = {},
               std::chrono::milliseconds limit = callLimit);

    // One call of the API: `path` is below the base address, a null `body` sends none, and the
    // answer's `result` goes to `target` when one is given.
    core::Result<void> call(std::string_view method, const std::string& path, const mcpserver::Value& body = nullptr,
                            mcpserver::Value* target = nullptr) const;

    // The id of the zone that holds `address`, trying the longest names first.
    core::Result<std::string> zoneOf(const std::string& address) const;
    core::Result<cfPlan> plan(const std::string& address, const std::string& ip) const;
    core::Result<void> apply(const cfPlan& p, const std::string& address, const std::string& ip) const;

private:
    // The error with every copy of the token blotted out.
    core::Error scrub(const core::Error& err) const;

    std::string token_;
    std::shared_ptr<const mcpserver::HTTPClient> http_;
    std::string base_;
    core::Context ctx_;
    std::chrono::milliseconds limit_;
};

}  // namespace commands
