// An environment's secrets. The double keeps their values, as the panel does, but like the
// panel never hands one back: clients learn only which names are set.

#include <optional>
#include <string>

#include "core/uuid.hpp"
#include "progress.hpp"
#include "router.hpp"

namespace panelsim {

namespace {

// Takes three bytes as one 24-bit number and writes it as four 6-bit digits: "Man" is 77, 97, 110,
// which gives 19, 22, 5, 46 and so "TWFu". The casts to unsigned char keep bytes above 127 from
// turning negative and spilling into the higher bits.
std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += digits[(n >> shift) & 63];
    }
    // One or two bytes left over are padded to four characters: "M" gives "TQ==" and "Ma" gives
    // "TWE=".
    if (i + 1 == bytes.size()) {
        unsigned n = (unsigned char)bytes[i] << 16;
        out += {digits[(n >> 18) & 63], digits[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {digits[(n >> 18) & 63], digits[(n >> 12) & 63], digits[(n >> 6) & 63], '='};
    }
    return out;
}

std::string randomBytes(size_t n) {
    std::string hex = core::randomHex(n), out;
    // Each pair of hex digits becomes one raw byte, so "4d" gives 'M'.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The value the panel makes for a kind; nothing for a kind it does not know.
std::optional<std::string> generated(const std::string& kind) {
    if (kind == "laravel_app_key") return "base64:" + base64(randomBytes(32));
    // An empty kind, which is what a request without one ends up with, is treated as random_hex32.
    if (kind == "random_hex32" || kind.empty()) return core::randomHex(32);
    return std::nullopt;
}

json* findSecret(Call& c) {
    // A secret is known by project, environment and name together. A missing member reads as null,
    // which equals no text, so incomplete records are passed over.
    for (auto& rec : listOf(c.state, "secrets"))
        if (rec.is_object() && rec.value("project", json()) == c.params["project"] && rec.value("environment", json()) == c.params["env"] &&
            rec.value("name", json()) == c.params["secret"])
            return &rec;
    return nullptr;
}

// Both writing routes end here. An existing secret is overwritten in place, so a name stays a
// single record and `source` tells how the latest value came about.
Reply store(Call& c, const std::string& value, const std::string& source) {
    json* rec = findSecret(c);
    if (!rec) {
        listOf(c.state, "secrets")
            .push_back({{"project", c.params["project"]}, {"environment", c.params["env"]}, {"name", c.params["secret"]}});
        // The pointer is taken after the push_back, which may move the list's records.
        rec = &c.state["secrets"].back();
    }
    (*rec)["value"] = value;
    (*rec)["source"] = source;
    return ok({{"name", c.params["secret"]}, {"source", source}});
}

}  // namespace

void addSecrets(Router& r) {
    r.add("GET", "/projects/{project}/environments/{env}/secrets", [](Call& c) {
        if (!callEnvironment(c)) return environmentNotFound(c);
        json out = json::array();
        // Only name and source are copied out, so members added to the records later stay out of
        // the answer until they are named here.
        for (auto& rec : listOf(c.state, "secrets"))
            if (rec.is_object() && rec.value("project", json()) == c.params["project"] &&
                rec.value("environment", json()) == c.params["env"])
                out.push_back({{"name", rec.value("name", json())}, {"source", rec.value("source", json())}});
        return ok(out);
    });

    r.add("POST", "/projects/{project}/environments/{env}/secrets/{secret}/generate", [](Call& c) {
        // Checked before anything is made, so no secret is stored under an environment that
        // callEnvironment does not find.
        if (!callEnvironment(c)) return environmentNotFound(c);
        // A missing kind becomes the empty text and gets the default, while {"kind": null} stays
        // null and is refused with 422.
        json kind = c.body.is_object() ? c.body.value("kind", json("")) : json("");
        if (!kind.is_string()) return error(422, "VALIDATION_ERROR", "kind must be a text");
        auto value = generated(kind.get<std::string>());
        if (!value) return error(422, "VALIDATION_ERROR", "cannot generate a secret of kind " + kind.get<std::string>());
        return store(c, *value, "generated");
    });

    r.add("PUT", "/projects/{project}/environments/{env}/secrets/{secret}", [](Call& c) {
        if (!callEnvironment(c)) return environmentNotFound(c);
        // No body, a body that is no object and a missing value all become null, so the one check
        // below refuses them together with an empty text.
        json value = c.body.is_object() ? c.body.value("value", json()) : json();
        if (!value.is_string() || value.get<std::string>().empty()) return error(422, "VALIDATION_ERROR", "value is required");
        return store(c, value.get<std::string>(), "user");
    });
}

}  // namespace panelsim
