#pragma once
// The analysis result and the records it is made of. Field names follow the JSON and YAML
// keys; records serialise in declared order, maps in byte order of their keys.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace detect {

struct Service {
    std::string Type;     // "postgresql", "mysql", "redis", …
    std::string Binding;  // "db" or "cache"
    std::string Reason;
};

struct Process {
    std::string Name;     // "worker", "horizon", "scheduler", "reverb"
    std::string Command;  // empty: the image's own command
    std::string Reason;
};

struct Secret {
    std::string Name;
    std::string Source;  // "generate", "binding" or "ask"
    std::string Kind;    // for "generate": "laravel_app_key" or "random_hex32"
    bool Required = false;
    std::string Reason;
};

struct Command {
    std::string Command;
    std::string Description;
    std::string Service;  // compose service; empty means the web service
};

struct Candidate {
    std::string Path;
    std::string Stack;
    std::string Framework;
};

struct Build {
    std::string Context;
    std::string Dockerfile;
};

struct Web {
    std::string Service;
    int64_t Port = 0;
    std::string HealthPath;
    int64_t TimeoutSeconds = 0;
};

struct Plan;

// The content of "keelpost.yml".
struct Manifest {
    int64_t Version = 0;
    std::string Path;
    std::string Stack;
    std::string Framework;
    detect::Build Build;
    detect::Web Web;
    std::string Profile;
    std::vector<detect::Service> Services;
    std::vector<detect::Secret> Secrets;
    std::map<std::string, detect::Command> Commands;
    std::string Compose;

    // The file text: three comment lines, then the fields in the fixed layout.
    core::Result<std::string> Marshal() const;
    // The plan this manifest describes, read from `file`, with the web service published on
    // `port` of the server's loopback address (0 or less: not published).
    core::Result<detect::Plan> plan(const std::string& file, int64_t port) const;
};

// The environment's deployment configuration (Plan::Config) for the given parts, whether they
// come from detection or from a manifest: secrets the user must give or that are generated
// are named, sorted.
nlohmann::json setupConfig(std::string compose, const Web& web, const Build& build, const std::string& profile,
                           const std::map<std::string, Command>& commands, const std::vector<Secret>& secrets);

struct Plan {
    std::string Path = ".";
    std::string Stack = "unknown";
    std::string Framework;
    std::string Confidence = "none";
    std::string Summary;
    std::vector<detect::Service> Services;
    std::vector<detect::Process> Processes;
    std::vector<detect::Secret> Secrets;
    std::map<std::string, std::string> Env;
    std::map<std::string, detect::Command> Commands;
    std::map<std::string, std::string> Files;
    // The environment's deployment configuration; a sorted object so that keys come out in byte order.
    nlohmann::json Config = nlohmann::json::object();
    std::vector<std::string> Warnings;
    std::vector<detect::Candidate> Candidates;
    // Set only for a plan read from the project's manifest file; never serialised.
    std::optional<detect::Manifest> Manifest;
    // The compose text without a published port; never serialised.
    std::string portless;
};

void to_json(nlohmann::ordered_json& j, const Service& s);
void to_json(nlohmann::ordered_json& j, const Process& p);
void to_json(nlohmann::ordered_json& j, const Secret& s);
void to_json(nlohmann::ordered_json& j, const Command& c);
void to_json(nlohmann::ordered_json& j, const Candidate& c);
void to_json(nlohmann::ordered_json& j, const Plan& p);

// Display names of backing services, by type; an unknown type is shown as itself.
std::string serviceName(const std::string& type);
// What an extra process does, by name; empty for a name without a description.
std::string processDescription(const std::string& name);

// "a", "a and b", "a, b and c".
std::string join(const std::vector<std::string>& words);

// The sentences that describe a plan to the user.
std::string summary(const Plan& plan);

}  // namespace detect
