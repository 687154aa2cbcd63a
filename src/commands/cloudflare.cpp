// The Cloudflare client: one call at a time, each with its own deadline and a capped answer.

#include "commands/cloudflare.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>

#include "commands/setup.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace commands {
namespace {

using mcpserver::Value;

const mcpserver::HTTPClient& defaultClient() {
    static const mcpserver::HTTPClient client;
    return client;
}

// The envelope's error messages, or nothing when the answer is not an envelope at all.
std::optional<std::vector<std::string>> errorMessages(const Value& env) {
    // An empty list and nullopt differ for call(): a missing or null `errors` is a valid envelope
    // without messages, a malformed one makes the whole answer count as a bare HTTP status.
    std::vector<std::string> out;
    auto it = env.find("errors");
    if (it == env.end() || it->is_null()) return out;
    if (!it->is_array()) return std::nullopt;
    for (auto& e : *it) {
        if (e.is_null()) continue;
        if (!e.is_object()) return std::nullopt;
        auto m = e.find("message");
        if (m == e.end() || m->is_null()) continue;
        if (!m->is_string()) return std::nullopt;
        out.push_back(m->get<std::string>());
    }
    return out;
}

// A text field of a listed object: absent and null read as empty, anything but a text is no
// record of the expected form.
bool textField(const Value& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

core::Result<std::vector<cfRecord>> records(const Value& result) {
    std::vector<cfRecord> out;
    // A null result is an empty list, but one malformed record rejects the whole answer, so plan()
    // does not decide on deletions from half-read records.
    if (result.is_null()) return out;
    auto bad = [] { return core::fail("the DNS record list is not in the expected form"); };
    if (!result.is_array()) return bad();
    for (auto& v : result) {
        if (!v.is_object()) return bad();
        cfRecord r;
        if (!textField(v, "id", r.ID) || !textField(v, "type", r.Type) || !textField(v, "name", r.Name) ||
            !textField(v, "content", r.Content))
            return bad();
        if (auto p = v.find("proxied"); p != v.end() && !p->is_null()) {
            if (!p->is_boolean()) return bad();
            r.Proxied = p->get<bool>();
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Makes names comparable: DNS ignores case and a final dot marks the root, so "App.Example.com."
// and "app.example.com" give the same text.
std::string hostName(std::string_view s) {
    if (s.ends_with('.')) s.remove_suffix(1);
    return core::lower(s);
}

std::string zonePath(const cfPlan& p) { return "/zones/" + pathEscape(p.zone) + "/dns_records"; }

}  // namespace

std::string cloudflareAPIURL() {
    std::string url = "https://api.cloudflare.com/client/v4";
    // A blank variable counts as unset. Trailing slashes go because the paths appended to the base
    // start with one.
    if (const char* v = std::getenv("KEELPOST_CLOUDFLARE_API_URL"); v && !core::trim(v).empty()) url = std::string(core::trim(v));
    while (url.ends_with('/')) url.pop_back();
    return url;
}

cloudflare::cloudflare(std::string token, std::shared_ptr<const mcpserver::HTTPClient> http, std::string baseURL, core::Context ctx,
                       std::chrono::milliseconds limit)
    : token_(std::move(token)), http_(std::move(http)), base_(std::move(baseURL)), ctx_(std::move(ctx)), limit_(limit) {}

core::Error cloudflare::scrub(const core::Error& err) const {
    // An empty token has to leave early: find() would match it at every position and the loop
    // would insert "***" without end.
    if (token_.empty() || !core::contains(err.text(), token_)) return err;
    std::string text = err.text();
    // Searching resumes after the three stars, so inserted text is not scanned again.
    for (size_t at = text.find(token_); at != std::string::npos; at = text.find(token_, at + 3)) text.replace(at, token_.size(), "***");
    return core::Error(text);
}

core::Result<void> cloudflare::call(std::string_view method, const std::string& path, const Value& body, Value* target) const {
    mcpserver::HTTPRequest req{
        std::string(method), base_ + path, {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}}, std::nullopt};
    if (!body.is_null()) {
        auto text = core::encodeJSON(body);
        if (!text) return std::unexpected(text.error());
        req.body = std::move(*text);
    }
    const auto& client = http_ ? *http_ : defaultClient();
    // withTimeout starts a new deadline for this call, still under the run's context; zoneOf with
    // three candidates may thus take up to three limits.
    auto res = client.send(ctx_.withTimeout(limit_), req, maxAnswer);
    if (!res) return core::fail(scrub(res.error()));

    // An answer cut at the cap is no JSON either, so it reads as the bare status.
    auto bare = [&] { return core::fail(fmt::format("HTTP {}", res->status)); };
    auto env = core::decodeJSON(res->body);
    if (!env || !env->is_object()) return bare();
    auto success = env->find("success");
    // `success` may be absent or null, which falls through to the failure path; another type means
    // this is no envelope.
    if (success != env->end() && !success->is_null() && !success->is_boolean()) return bare();
    auto messages = errorMessages(*env);
    if (!messages) return bare();

    // The envelope decides, not the HTTP status, which is used in error texts alone. A missing
    // `result` stores null in `target`.
    if (success != env->end() && success->is_boolean() && success->get<bool>()) {
        if (target) *target = env->value("result", Value());
        return {};
    }
    if (messages->empty()) return bare();
    return core::fail(scrub(core::Error(fmt::format("{} (HTTP {})", core::join(*messages, "; "), res->status))));
}

core::Result<std::string> cloudflare::zoneOf(const std::string& address) const {
    std::string_view a = address;
    if (a.ends_with('.')) a.remove_suffix(1);
    auto labels = core::split(a, ".");
    // For "a.b.example.com" the names tried are itself, "b.example.com" and "example.com". Adding
    // 2 on the left avoids wrapping the unsigned size, so a single label skips the loop and ends
    // in the error below.
    for (size_t first = 0; first + 2 <= labels.size(); first++) {
        std::string candidate = core::join(std::vector<std::string>(labels.begin() + long(first), labels.end()), ".");
        Value zones;
        if (auto r = call("GET", "/zones?" + mcpserver::encodeQuery({{"name", {candidate}}}), nullptr, &zones); !r)
            return std::unexpected(r.error());
        // No zone of this name, so go on to the next shorter one. A failed call has already ended
        // the search above instead of being taken as absent.
        if (zones.is_null() || (zones.is_array() && zones.empty())) continue;
        Value id = zones.is_array() && zones[0].is_object() ? zones[0].value("id", Value()) : Value();
        if (!id.is_string() || id.get<std::string>().empty()) return core::fail("the zone list is not in the expected form");
        return id.get<std::string>();
    }
    return core::fail("no zone for " + address + " in this Cloudflare account (add the domain to Cloudflare first)");
}

core::Result<cfPlan> cloudflare::plan(const std::string& address, const std::string& ip) const {
    auto zone = zoneOf(address);
    if (!zone) return std::unexpected(zone.error());
    cfPlan p{*zone, false, {}, true};

    Value result;
    std::string query = "?per_page=100&" + mcpserver::encodeQuery({{"name", {address}}});
    if (auto r = call("GET", zonePath(p) + query, nullptr, &result); !r) return std::unexpected(r.error());
    auto list = records(result);
    if (!list) return std::unexpected(list.error());

    int matched = 0;
    for (auto& rec : *list) {
        // The name filter is the API's; a record of another name is never ours to delete.
        if (hostName(rec.Name) != hostName(address)) continue;
        bool fits = rec.Type == "A" && rec.Content == ip && !rec.Proxied;
        // The first fitting A record stays; `matched++` makes a second one fall through to
        // removal. Two identical fitting records give matched = 2, one removal, and ok and create
        // both false.
        if (fits && matched++ == 0) continue;
        // Other types, such as TXT or MX, stay out of the plan.
        if (rec.Type == "A" || rec.Type == "AAAA" || rec.Type == "CNAME") p.remove.push_back(rec);
    }
    // One fitting record beside an AAAA gives ok false and create false: apply() then deletes the
    // AAAA and adds nothing.
    p.ok = matched == 1 && p.remove.empty();
    p.create = matched == 0;
    return p;
}

core::Result<void> cloudflare::apply(const cfPlan& p, const std::string& address, const std::string& ip) const {
    // Deletions come first because a CNAME cannot share its name with an A record. The first
    // failure stops here, leaving earlier deletions done and nothing created.
    for (auto& rec : p.remove)
        if (auto r = call("DELETE", zonePath(p) + "/" + pathEscape(rec.ID)); !r) return r;
    if (!p.create) return {};
    Value body = {{"type", "A"}, {"name", address}, {"content", ip}, {"ttl", 300}, {"proxied", false}, {"comment", "keelpost"}};
    return call("POST", zonePath(p), body);
}

}  // namespace commands
