// The Cloudflare double: zones found by name, and the DNS records of a zone listed, created and
// deleted, with the refusals of the real API that the wizard can run into.

#include "cloudflare.hpp"

#include <algorithm>
#include <charconv>

#include "core/text.hpp"
#include "core/uuid.hpp"
#include "router.hpp"

namespace panelsim {

namespace {

// Wraps a result in the API's envelope; `result_info` appears only when paging details are passed.
CloudflareReply success(json result, json info = nullptr) {
    json body = {{"success", true}, {"errors", json::array()}, {"messages", json::array()}, {"result", std::move(result)}};
    if (!info.is_null()) body["result_info"] = std::move(info);
    return {200, std::move(body)};
}

// Takes two separate numbers: the HTTP status, and the API's own code inside the error entry.
CloudflareReply failure(int status, int code, std::string message) {
    return {status, json{{"success", false},
                         {"errors", json::array({json{{"code", code}, {"message", std::move(message)}}})},
                         {"messages", json::array()},
                         {"result", nullptr}}};
}

// A scenario may list a token as a plain string or as an object with a `token` field. An empty
// token is refused before the list is searched, so an empty entry cannot admit it.
bool knownToken(const json& cf, const std::string& token) {
    if (token.empty() || !cf.contains("tokens") || !cf["tokens"].is_array()) return false;
    for (auto& t : cf["tokens"]) {
        if (t.is_string() && t == token) return true;
        if (t.is_object() && t.value("token", json()) == token) return true;
    }
    return false;
}

std::string firstQuery(const std::multimap<std::string, std::string>& query, const std::string& name) {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

// The whole text has to be a number that fits an int. An empty text, "12x" and an overflowing
// value all give `def`.
int number(const std::string& s, int def) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() ? v : def;
}

// Cloudflare pages its lists; `per_page` and `page` as the real API reads them.
CloudflareReply page(const json& all, const std::multimap<std::string, std::string>& query, int defPerPage, int maxPerPage) {
    // Out-of-range sizes are pulled in rather than refused: per_page=1 gives 5, and anything above
    // the maximum gives the maximum.
    int perPage = std::clamp(number(firstQuery(query, "per_page"), defPerPage), 5, maxPerPage);
    int pageNo = std::max(number(firstQuery(query, "page"), 1), 1);
    json out = json::array();
    // Widened before multiplying, so a large page number does not overflow int. A page past the
    // end gives an empty list, not an error.
    size_t from = size_t(pageNo - 1) * size_t(perPage);
    for (size_t i = from; i < all.size() && out.size() < size_t(perPage); i++) out.push_back(all[i]);
    int total = static_cast<int>(all.size());
    // `count` is this page's share and `total_count` the whole list. The page total rounds up: 41
    // items at 20 a page give (41 + 19) / 20 = 3.
    json info = {{"page", pageNo},
                 {"per_page", perPage},
                 {"count", out.size()},
                 {"total_count", total},
                 {"total_pages", (total + perPage - 1) / perPage}};
    return success(std::move(out), std::move(info));
}

bool ipv4(const std::string& s) {
    auto parts = core::split(s, ".");
    if (parts.size() != 4) return false;
    for (auto& p : parts) {
        if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
        // The fallback of 256 makes a part that is not a number, such as "1a", fail the same test
        // as one that is too large.
        if (number(p, 256) > 255) return false;
    }
    return true;
}

// Without a name every zone is listed; with one, the whole name has to match, whatever its case.
CloudflareReply listZones(json& cf, const std::multimap<std::string, std::string>& query) {
    std::string name = core::lower(firstQuery(query, "name"));
    json found = json::array();
    for (auto& z : listOf(cf, "zones"))
        if (z.is_object() && (name.empty() || core::lower(textField(z, "name")) == name)) found.push_back(z);
    return page(found, query, 20, 50);
}

// The filters add up, and an empty one is skipped. Names match in any case, but the type has to be
// spelled as stored.
CloudflareReply listRecords(json& cf, const json& zone, const std::multimap<std::string, std::string>& query) {
    std::string name = core::lower(firstQuery(query, "name"));
    std::string type = firstQuery(query, "type");
    json found = json::array();
    for (auto& r : listOf(cf, "records")) {
        if (!r.is_object() || idText(r.value("zone_id", json())) != idText(zone.value("id", json()))) continue;
        if (!name.empty() && core::lower(textField(r, "name")) != name) continue;
        if (!type.empty() && textField(r, "type") != type) continue;
        found.push_back(r);
    }
    return page(found, query, 100, 5000);
}

// Checks the fields first, then completes the name, then looks for conflicts; the record is stored
// only after the last refusal, so a failed request changes nothing.
CloudflareReply createRecord(json& cf, const json& zone, const std::string& bodyText) {
    // Parsing without exceptions gives a discarded value for bad JSON, which gets the API's 400
    // rather than the 500 of the outer catch.
    json b = json::parse(bodyText, nullptr, false);
    if (b.is_discarded() || !b.is_object()) return failure(400, 9207, "Request body is invalid.");
    static const std::vector<std::string> types = {"A", "AAAA", "CNAME", "TXT", "MX", "NS", "CAA", "SRV"};
    std::string type = textField(b, "type"), name = core::lower(textField(b, "name")), content = textField(b, "content");
    if (std::find(types.begin(), types.end(), type) == types.end()) return failure(400, 1004, "DNS Validation Error");
    if (name.empty()) return failure(400, 9007, "Content for name is invalid.");
    if (content.empty()) return failure(400, 9005, "Content for " + type + " record is invalid.");
    if (type == "A" && !ipv4(content)) return failure(400, 9005, "Content for A record must be a valid IPv4 address.");
    json ttl = b.value("ttl", json(1)), proxied = b.value("proxied", json(false));
    json comment = b.value("comment", json(nullptr));
    // The value 1 is let through ahead of the range test: 1 and 60 pass, while 30 and 86401 are
    // refused.
    if (!ttl.is_number_integer() || (ttl != 1 && (ttl < 60 || ttl > 86400)))
        return failure(400, 9021, "Invalid TTL. Must be between 60 and 86400 seconds, or 1 for Automatic.");
    if (!proxied.is_boolean()) return failure(400, 9003, "Invalid 'proxied' value, must be a boolean");

    // A relative name is one inside the zone, as the real API reads it.
    std::string zoneName = core::lower(textField(zone, "name"));
    if (name == "@") name = zoneName;
    if (name != zoneName && !name.ends_with("." + zoneName)) name += "." + zoneName;

    for (auto& r : listOf(cf, "records")) {
        if (!r.is_object() || idText(r.value("zone_id", json())) != idText(zone.value("id", json()))) continue;
        if (core::lower(textField(r, "name")) != name) continue;
        std::string other = textField(r, "type");
        // Tested before the CNAME rules, so repeating a CNAME reports an identical record rather
        // than a host conflict. Two A records with different contents may share a name.
        if (other == type && textField(r, "content") == content) return failure(400, 81058, "An identical record already exists.");
        bool address = type == "A" || type == "AAAA";
        if (type == "CNAME" && (other == "A" || other == "AAAA" || other == "CNAME"))
            return failure(400, 81053, "An A, AAAA, or CNAME record with that host already exists.");
        if (address && other == "CNAME") return failure(400, 81054, "A CNAME record with that host already exists.");
    }

    json rec = {{"id", core::randomHex(32)},
                {"zone_id", zone.value("id", json())},
                {"zone_name", zoneName},
                {"type", type},
                {"name", name},
                {"content", content},
                {"proxied", proxied},
                {"ttl", ttl},
                {"comment", comment}};
    listOf(cf, "records").push_back(rec);
    return success(rec);
}

CloudflareReply deleteRecord(json& cf, const json& zone, const std::string& id) {
    json& records = listOf(cf, "records");
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (!it->is_object() || idText(it->value("id", json())) != id) continue;
        // A record of another zone is answered as missing, the same as an unknown id.
        if (idText(it->value("zone_id", json())) != idText(zone.value("id", json()))) break;
        // Erasing invalidates the iterator, so the function returns straight away.
        records.erase(it);
        return success(json{{"id", id}});
    }
    return failure(404, 81044, "Record does not exist.");
}

CloudflareReply serve(const std::string& method, const std::string& path, const std::multimap<std::string, std::string>& query,
                      const std::string& token, const std::string& body, json& state) {
    // Creates the section if the scenario has none. It then holds no tokens, so each request gets
    // the authentication error.
    json& cf = state["cloudflare"];
    if (!cf.is_object()) cf = json::object();
    // Checked before routing, so a bad token gets 403 even on a path that does not exist.
    if (!knownToken(cf, token)) return failure(403, 10000, "Authentication error");

    auto parts = core::split(path, "/");  // "", "zones", …
    if (parts.size() == 2 && parts[1] == "zones") {
        if (method != "GET") return failure(405, 10405, "Method not allowed for this route");
        return listZones(cf, query);
    }
    // The leading slash yields an empty first part: "/zones/z1/dns_records" has four parts, and a
    // record id makes five.
    if (parts.size() < 4 || parts[1] != "zones" || parts[3] != "dns_records" || parts.size() > 5)
        return failure(400, 7000, "No route for that URI");

    const json* zone = nullptr;
    for (auto& z : listOf(cf, "zones"))
        if (z.is_object() && idText(z.value("id", json())) == parts[2]) zone = &z;
    if (!zone) return failure(400, 7003, "Could not route to " + path + ", perhaps your object identifier is invalid?");

    if (parts.size() == 4 && method == "GET") return listRecords(cf, *zone, query);
    if (parts.size() == 4 && method == "POST") return createRecord(cf, *zone, body);
    if (parts.size() == 5 && method == "DELETE") return deleteRecord(cf, *zone, parts[4]);
    return failure(405, 10405, "Method not allowed for this route");
}

}  // namespace

CloudflareReply cloudflare(const std::string& method, const std::string& path, const std::multimap<std::string, std::string>& query,
                           const std::string& token, const std::string& body, json& state) {
    // JSON type errors and missing keys derive from std::exception, so they end here instead of
    // reaching the caller.
    try {
        return serve(method, path, query, token, body, state);
    } catch (const std::exception& e) {
        // A scenario of an unexpected shape: answer like a failing API would.
        return failure(500, 10000, e.what());
    }
}

}  // namespace panelsim
