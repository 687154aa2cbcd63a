#pragma once
// A double of the Cloudflare API v4 that panelsim serves beside the panel, so that the
// wizard's DNS step runs without the network. It has its own tokens and Cloudflare's envelope
// ({"success", "errors", "messages", "result"}).
//
// Scenario key "cloudflare": {"tokens": ["…"], "zones": [{id, name}],
// "records": [{id, zone_id, type, name, content, proxied, ttl, comment}]}.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace panelsim {

// Where the double lives on the panelsim server; the API's base address ends with it.
constexpr std::string_view cloudflarePrefix = "/cloudflare/client/v4";

struct CloudflareReply {
    int status = 200;
    nlohmann::json body;  // the whole envelope
};

// One request; `path` is below the prefix, `token` the bearer token sent (empty when none) and
// `state` the whole scenario, held under the server's lock.
CloudflareReply cloudflare(const std::string& method, const std::string& path, const std::multimap<std::string, std::string>& query,
                           const std::string& token, const std::string& body, nlohmann::json& state);

}  // namespace panelsim
