// Step 8: the host port the app is published on, the environment's configuration from a fresh
// analysis with that port, where the image is pushed, and for an SSH remote the deploy key that
// lets the builder fetch it.

#include <re2/re2.h>

#include <optional>
#include <string_view>

#include "commands/setup.hpp"
#include "commands/steps_support.hpp"
#include "core/url.hpp"
#include "projectfiles/projectfiles.hpp"

namespace commands {
namespace {

// The number of a free-port answer, or nothing when it has no usable one.
std::optional<int64_t> portOf(const Value& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find("port");
    if (it == answer.end() || !it->is_number()) return std::nullopt;
    double n = it->get<double>();
    // The negated range also refuses NaN, which fails both comparisons. The upper bound is open,
    // so 65535.5 passes and is cut to 65535 below, while 0.5 and 65536 are refused.
    if (!(n >= 1 && n < 65536)) return std::nullopt;
    return static_cast<int64_t>(n);
}

}  // namespace

RepoParts repoParts(const std::string& url) {
    std::string_view s = url;
    if (s.size() >= 4 && s.ends_with(".git")) s.remove_suffix(4);
    if (s.starts_with("git@")) {
        std::string_view rest = s.substr(4);
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos) return {std::string(rest), ""};
        return {std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
    }
    auto u = core::parseURL(s);
    if (!u) return {};
    return {u->hostname(), u->path.starts_with("/") ? u->path.substr(1) : u->path};
}

// The host is matched by substring, so a self-hosted "gitlab.example.com" gets the GitLab link
// too. Other hosts, and the empty host of an unparsable remote, get the general sentence.
std::string deployKeyHelp(const std::string& url) {
    auto [host, path] = repoParts(url);
    if (host.find("gitlab") != std::string::npos)
        return fmt::format("GitLab: https://{}/{}/-/settings/repository → Deploy keys → Add new key (no write access).", host, path);
    if (host.find("github") != std::string::npos)
        return fmt::format("GitHub: https://{}/{}/settings/keys/new (leave \"Allow write access\" off).", host, path);
    return "Add it as a read-only deploy key in your Git hosting.";
}

// Settles port and image and stores the new config with one PATCH, then sees to the deploy key. It
// needs project, env and server from the earlier steps; the port it leaves is read by domain() and
// followDeployment().
core::Result<void> projectSetup::config() {
    const std::string projectPath = "/projects/" + pathEscape(project);
    auto proj = callPanel("GET", projectPath);
    if (!proj) return std::unexpected(proj.error());

    Value current = Value::object();
    if (proj->is_object() && proj->contains("environments") && (*proj)["environments"].is_array())
        for (auto& e : (*proj)["environments"]) {
            auto name = e.is_object() ? e.find("name") : e.end();
            // The is_object test has to come before name is compared or dereferenced, since an
            // entry that is no object has no fields to look up.
            if (!e.is_object() || name == e.end() || !name->is_string() || name->get<std::string>() != env) continue;
            if (e.contains("config") && e["config"].is_object()) current = e["config"];
            break;
        }

    // A re-run keeps the port of the first run, so the domain's route stays right.
    if (auto compose = current.find("compose"); compose != current.end() && compose->is_string()) {
        static const RE2 published(publishedPortPattern);
        std::string host;
        if (RE2::PartialMatch(compose->get<std::string>(), published, &host)) port = std::stoll(host);
    }
    // Port 0 means that none is known yet; only then is the chosen server asked for a free one.
    if (port == 0) {
        auto free = callPanel("GET", "/servers/" + fieldText(server, "id") + "/free-port");
        if (!free) return std::unexpected(free.error());
        auto n = portOf(*free);
        if (!n) return core::fail("the panel's free-port answer has no usable port number");
        port = *n;
    }

    auto fresh = projectfiles::Analyze(dir, opts.path, port);
    if (!fresh) return std::unexpected(fresh.error());
    // Only the port and the image are taken over from the stored config; the rest of cfg comes
    // from the fresh analysis.
    Value cfg = fresh->Config.is_object() ? fresh->Config : Value::object();

    Value image;
    // An image that already names a repository is kept whole, so a re-run goes on pushing to the
    // same place.
    if (auto old = current.find("image");
        old != current.end() && old->is_object() && old->contains("repository") && !(*old)["repository"].is_null()) {
        image = *old;
    } else {
        auto registries = list("/registries");
        if (!registries) return std::unexpected(registries.error());
        if (registries->empty())
            return core::fail(exitError(1, "no registry is configured in Keelpost (keelpost registry add); builds need one to push to"));
        // The first registry is the fallback; one named "keelpost" wins wherever it stands in the
        // list. With host "registry.example.com" and project "shop" the repository becomes
        // "registry.example.com/shop/app".
        const Value* chosen = &registries->front();
        for (auto& r : *registries)
            if (auto name = r.find("name"); name != r.end() && name->is_string() && name->get<std::string>() == "keelpost") chosen = &r;
        image = Value{{"repository", fieldText(*chosen, "host") + "/" + project + "/app"}, {"registry", chosen->value("name", Value())}};
    }
    cfg["image"] = image;
    if (auto r = callPanel("PATCH", envPath(), Value{{"config", cfg}}); !r) return std::unexpected(r.error());
    say("  app listens on 127.0.0.1:{} on {}; image {}\n", port, fieldText(server, "name"), fieldText(image, "repository"));

    if (!repo.starts_with("git@") && !repo.starts_with("ssh://")) return {};
    auto again = callPanel("GET", projectPath);
    if (!again) return std::unexpected(again.error());
    // A key the project already has ends the step, so a re-run does not ask the panel for another
    // one or make the user add it again.
    if (!fieldText(*again, "deploy_key_public").empty()) return {};
    auto made = callPanel("POST", projectPath + "/deploy-key");
    if (!made) return std::unexpected(made.error());
    std::string key = fieldText(*made, "public_key");
    // Asking the user to add an empty key would only fail later, at the builder's fetch.
    if (key.empty()) return core::fail("the panel made no deploy key for project " + project);
    say("\n  Add this read-only deploy key to the repository:\n\n  {}\n\n  {}\n", key, deployKeyHelp(repo));
    ask("Press Enter when it is added", "");
    return {};
}

}  // namespace commands
