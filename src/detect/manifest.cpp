#include "detect/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "detect/analyze.hpp"
#include "detect/compose.hpp"
#include "detect/project.hpp"

namespace detect {
namespace {

// Read before "keelpost.yaml"; only the first that can be read counts.
constexpr const char* manifestNames[] = {"keelpost.yml", "keelpost.yaml"};

// Deployments wait at least this long for the web service to answer.
constexpr int64_t minTimeout = 180;

std::string textAt(const nlohmann::json& map, const char* key) {
    if (!map.is_object()) return "";
    auto it = map.find(key);
    return it != map.end() && it->is_string() ? it->get<std::string>() : "";
}

// A number as the configuration holds it, also after a JSON round trip made it a double.
int64_t numberAt(const nlohmann::json& map, const char* key) {
    if (!map.is_object()) return 0;
    auto it = map.find(key);
    if (it == map.end()) return 0;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_unsigned()) {
        auto u = it->get<uint64_t>();
        return u <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(u) : 0;
    }
    if (it->is_number_float()) {
        double d = std::trunc(it->get<double>());
        return std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0 ? static_cast<int64_t>(d) : 0;
    }
    return 0;
}

const nlohmann::json& mapAt(const nlohmann::json& config, const char* key) {
    static const nlohmann::json none;
    if (!config.is_object()) return none;
    auto it = config.find(key);
    return it == config.end() ? none : *it;
}

}  // namespace

core::Result<Manifest> ManifestOf(const Plan& plan) {
    if (plan.Stack == "unknown") return core::fail("the project was not recognized");
    if (plan.Manifest) return *plan.Manifest;
    const nlohmann::json& build = mapAt(plan.Config, "build");
    const nlohmann::json& web = mapAt(plan.Config, "web");
    Manifest m;
    m.Version = 1;
    m.Path = plan.Path;
    m.Stack = plan.Stack;
    m.Framework = plan.Framework;
    m.Build.Context = textAt(build, "context");
    m.Build.Dockerfile = textAt(build, "dockerfile");
    m.Web.Service = textAt(web, "service");
    m.Web.Port = numberAt(web, "port");
    m.Web.HealthPath = textAt(web, "health_path");
    m.Web.TimeoutSeconds = numberAt(web, "timeout_seconds");
    m.Profile = textAt(plan.Config, "profile");
    m.Services = plan.Services;
    m.Secrets = plan.Secrets;
    m.Commands = plan.Commands;
    // Without a published port: that is chosen per server.
    m.Compose = plan.portless;
    return m;
}

core::Result<Plan> Manifest::plan(const std::string& file, int64_t port) const {
    std::string compose = Compose;
    if (port > 0) {
        auto published = PublishPort(Compose, Web.Service, port, Web.Port);
        if (!published) return std::unexpected(core::Error::wrap(file + ": compose", published.error()));
        compose = std::move(*published);
    }

    nlohmann::json config =
        setupConfig(std::move(compose),
                    {Web.Service, Web.Port, Web.HealthPath.empty() ? "/" : Web.HealthPath, std::max(Web.TimeoutSeconds, minTimeout)},
                    {Build.Context.empty() ? "." : Build.Context, Build.Dockerfile.empty() ? "Dockerfile" : Build.Dockerfile}, Profile,
                    Commands, Secrets);

    Plan p;
    p.Path = Path.empty() ? "." : Path;
    p.Stack = Stack;
    p.Framework = Framework;
    p.Confidence = "high";
    p.Summary = "Uses the project's " + file + ".";
    p.Services = Services;
    p.Secrets = Secrets;
    p.Commands = Commands;
    p.Config = std::move(config);
    p.Manifest = *this;
    p.portless = Compose;
    return p;
}

core::Result<std::optional<Plan>> keelpostConfig(const Tree& fsys, int64_t port) {
    for (const char* name : manifestNames) {
        // One byte over the limit tells a file that is too large from one that fits exactly.
        auto text = fsys.read(name, readLimit + 1);
        if (!text) continue;
        if (text->size() > readLimit) return core::fail(fmt::format("{}: larger than {} MiB", name, readLimit >> 20));
        auto m = readManifest(withoutBOM(*text));
        if (!m) return std::unexpected(core::Error::wrap(name, m.error()));
        if (m->Version != 1 || m->Compose.empty() || m->Web.Service.empty() || m->Web.Port == 0)
            return core::fail(fmt::format("{}: needs version: {}, compose and web (service, port)", name, 1));
        auto plan = m->plan(name, port);
        if (!plan) return std::unexpected(plan.error());
        return std::optional<Plan>(std::move(*plan));
    }
    return std::optional<Plan>();
}

}  // namespace detect
