/*
 * Turns a detected plan into JSON with a stable key order, and builds the sentence and the setup
 * configuration that describe it. The to_json overloads are found by nlohmann through
 * argument-dependent lookup, so converting a Plan also converts its vectors of services,
 * processes, secrets and candidates through the overloads for those types. Output uses
 * ordered_json, where keys appear in the order they are assigned, so moving an assignment changes
 * the emitted text. The summary and setupConfig functions are separate from that path: they read
 * their arguments and return new values, sharing no mutable state.
 */
#include "detect/plan.hpp"

#include <algorithm>

namespace detect {
namespace {

using ojson = nlohmann::ordered_json;

// An empty value leaves the key out altogether, so a consumer must treat a missing key as "not
// set" rather than expect "".
void putIf(ojson& j, const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
}

template <class Map>
ojson sortedObject(const Map& m) {
    // Starting from an explicit object makes an empty map come out as {}; a default-constructed
    // value would be null.
    ojson out = ojson::object();
    for (auto& [k, v] : m) out[k] = v;  // std::map iterates in byte order
    return out;
}

// nlohmann's sorted object converted key by key, keeping its byte order.
ojson ordered(const nlohmann::json& j) {
    if (j.is_object()) {
        ojson out = ojson::object();
        for (auto& [k, v] : j.items()) out[k] = ordered(v);
        return out;
    }
    if (j.is_array()) {
        ojson out = ojson::array();
        for (auto& v : j) out.push_back(ordered(v));
        return out;
    }
    // Signed and unsigned integers are read separately so that a value above the int64_t maximum
    // keeps its magnitude. Null and the remaining kinds, such as binary, become null.
    switch (j.type()) {
    case nlohmann::json::value_t::string: return j.get<std::string>();
    case nlohmann::json::value_t::boolean: return j.get<bool>();
    case nlohmann::json::value_t::number_integer: return j.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned: return j.get<uint64_t>();
    case nlohmann::json::value_t::number_float: return j.get<double>();
    default: return nullptr;
    }
}

}  // namespace

void to_json(ojson& j, const Service& s) {
    j = ojson::object();
    j["type"] = s.Type;
    j["binding"] = s.Binding;
    j["reason"] = s.Reason;
}

void to_json(ojson& j, const Process& p) {
    j = ojson::object();
    j["name"] = p.Name;
    putIf(j, "command", p.Command);
    j["reason"] = p.Reason;
}

void to_json(ojson& j, const Secret& s) {
    j = ojson::object();
    j["name"] = s.Name;
    j["source"] = s.Source;
    putIf(j, "kind", s.Kind);
    j["required"] = s.Required;
    putIf(j, "reason", s.Reason);
}

void to_json(ojson& j, const Command& c) {
    j = ojson::object();
    j["command"] = c.Command;
    putIf(j, "description", c.Description);
    putIf(j, "service", c.Service);
}

void to_json(ojson& j, const Candidate& c) {
    j = ojson::object();
    j["path"] = c.Path;
    j["stack"] = c.Stack;
    putIf(j, "framework", c.Framework);
}

void to_json(ojson& j, const Plan& p) {
    j = ojson::object();
    j["path"] = p.Path;
    j["stack"] = p.Stack;
    putIf(j, "framework", p.Framework);
    j["confidence"] = p.Confidence;
    j["summary"] = p.Summary;
    j["services"] = ojson(p.Services);
    j["processes"] = ojson(p.Processes);
    j["secrets"] = ojson(p.Secrets);
    j["env"] = sortedObject(p.Env);
    j["commands"] = sortedObject(p.Commands);
    j["files"] = sortedObject(p.Files);
    // A Config that is null or any other non-object is written as {}, so "config" is an object in
    // every result.
    j["config"] = p.Config.is_object() ? ordered(p.Config) : ojson::object();
    j["warnings"] = ojson(p.Warnings);
    // Unlike the lists above, which are written even when empty, this key appears only when there
    // are candidates.
    if (!p.Candidates.empty()) j["candidates"] = ojson(p.Candidates);
    // ojson(vector) of an empty vector is an empty array, never null.
    for (auto* key : {"services", "processes", "secrets", "warnings"})
        if (j[key].is_null()) j[key] = ojson::array();
}

// A type outside the table is returned unchanged, so a new service still shows up in the summary
// under its raw type.
std::string serviceName(const std::string& type) {
    static const std::map<std::string, std::string> names = {
        {"postgresql", "PostgreSQL"}, {"mysql", "MySQL"},       {"redis", "Redis"},      {"meilisearch", "Meilisearch"},
        {"mongodb", "MongoDB"},       {"rabbitmq", "RabbitMQ"}, {"minio", "S3 storage"},
    };
    auto it = names.find(type);
    return it == names.end() ? type : it->second;
}

// An empty result means the process has no description; summary() relies on that to skip it.
std::string processDescription(const std::string& name) {
    static const std::map<std::string, std::string> descriptions = {
        {"worker", "a queue worker"},
        {"horizon", "a queue worker (Horizon)"},
        {"scheduler", "the scheduler"},
        {"reverb", "a WebSocket server (Reverb)"},
    };
    auto it = descriptions.find(name);
    return it == descriptions.end() ? std::string() : it->second;
}

// Joins words as prose, without a comma before "and": {"a", "b", "c"} gives "a, b and c", and
// {"a", "b"} gives "a and b".
std::string join(const std::vector<std::string>& words) {
    if (words.empty()) return "";
    if (words.size() == 1) return words[0];
    std::string out;
    // At least two words remain here; the loop stops before the last one, which the return adds
    // after "and".
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (i) out += ", ";
        out += words[i];
    }
    return out + " and " + words.back();
}

// With no Framework, Stack "go", Path "api", services postgresql and redis and a process named
// worker, the result is "go app in api/. Needs PostgreSQL and Redis. Also runs a queue worker."
std::string summary(const Plan& plan) {
    std::string out = (plan.Framework.empty() ? plan.Stack : plan.Framework) + " app";
    if (plan.Path != ".") out += " in " + plan.Path + "/";
    out += ".";
    if (!plan.Services.empty()) {
        std::vector<std::string> names;
        for (auto& s : plan.Services) names.push_back(serviceName(s.Type));
        out += " Needs " + join(names) + ".";
    }
    std::vector<std::string> runs;
    for (auto& p : plan.Processes)
        if (auto d = processDescription(p.Name); !d.empty()) runs.push_back(d);
    if (!runs.empty()) out += " Also runs " + join(runs) + ".";
    return out;
}

nlohmann::json setupConfig(std::string compose, const Web& web, const Build& build, const std::string& profile,
                           const std::map<std::string, Command>& commands, const std::vector<Secret>& secrets) {
    // Filled member by member: a braced list copies every value it holds once more.
    nlohmann::json config = nlohmann::json::object();
    config["compose"] = std::move(compose);
    nlohmann::json& w = config["web"];
    w["service"] = web.Service;
    w["port"] = web.Port;
    w["health_path"] = web.HealthPath;
    w["timeout_seconds"] = web.TimeoutSeconds;
    nlohmann::json& b = config["build"];
    b["context"] = build.Context;
    b["dockerfile"] = build.Dockerfile;
    if (!profile.empty()) config["profile"] = profile;
    if (!commands.empty()) {
        nlohmann::json all = nlohmann::json::object();
        for (auto& [name, c] : commands) {
            // The nested braces form a list of one pair whose first item is a string, which
            // nlohmann reads as an object, not an array.
            nlohmann::json entry = {{"command", c.Command}};
            if (!c.Description.empty()) entry["description"] = c.Description;
            if (!c.Service.empty()) entry["service"] = c.Service;
            all[name] = entry;
        }
        config["commands"] = all;
    }
    // Secrets sourced from "binding" are left out even when required. Others are listed if
    // required or if their source is "generate", so an optional generated secret is named while
    // other optional ones are not.
    std::vector<std::string> named;
    for (auto& s : secrets)
        if (s.Source != "binding" && (s.Required || s.Source == "generate")) named.push_back(s.Name);
    // Sorting makes the list independent of the order of the secrets passed in; duplicate names
    // are kept.
    std::sort(named.begin(), named.end());
    if (!named.empty()) config["secrets"] = named;
    return config;
}

}  // namespace detect
