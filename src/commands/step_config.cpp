// Step 8: the host port the app is published on, the environment's configuration from a fresh
// analysis with that port, where the image is pushed, and for an SSH remote the deploy key that
// lets the builder fetch it.

#include <re2/re2.h>

#include <optional>
#include <string_view>

#include "commands/setup.hpp"
#include "commands/steps_support.hpp"
#include "projectfiles/projectfiles.hpp"

namespace commands {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescapePath(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || hexDigit(s[i + 1]) < 0 || hexDigit(s[i + 2]) < 0) return std::nullopt;
        out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
        i += 2;
    }
    return out;
}

// The host (without port or brackets) and the path of a URL; nothing when it does not parse.
std::optional<RepoParts> parseURL(std::string_view raw) {
    for (unsigned char c : raw)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (size_t h = raw.find('#'); h != std::string_view::npos) raw = raw.substr(0, h);

    std::string_view rest = raw;
    bool scheme = false;
    for (size_t i = 0; i < raw.size(); i++) {
        char c = raw[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) continue;
        if (c == ':' && i > 0) {
            scheme = true;
            rest = raw.substr(i + 1);
        } else if (c == ':') {
            return std::nullopt;
        }
        break;
    }
    if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);

    RepoParts out;
    if (rest.starts_with("//")) {
        std::string_view authority = rest.substr(2);
        rest = {};
        if (size_t s = authority.find('/'); s != std::string_view::npos) {
            rest = authority.substr(s);
            authority = authority.substr(0, s);
        }
        if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        std::string_view port;
        if (authority.starts_with("[")) {
            size_t close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            port = authority.substr(close + 1);
            if (!port.empty() && !port.starts_with(":")) return std::nullopt;
            authority = authority.substr(1, close - 1);
        } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
            port = authority.substr(colon);
            authority = authority.substr(0, colon);
        }
        for (char c : port.substr(port.empty() ? 0 : 1))
            if (c < '0' || c > '9') return std::nullopt;
        auto host = unescapePath(authority);
        if (!host) return std::nullopt;
        out.host = *host;
    } else if (scheme && !rest.starts_with("/")) {
        // "scheme:opaque" names no host and no path.
        return out;
    } else if (!scheme) {
        // A colon before the first "/" would have been a scheme; a path cannot start that way.
        size_t slash = rest.find('/');
        if (rest.substr(0, slash).find(':') != std::string_view::npos) return std::nullopt;
    }
    auto path = unescapePath(rest);
    if (!path) return std::nullopt;
    out.path = path->starts_with("/") ? path->substr(1) : *path;
    return out;
}

// The number of a free-port answer, or nothing when it has no usable one.
std::optional<int64_t> portOf(const Value& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find("port");
    if (it == answer.end() || !it->is_number()) return std::nullopt;
    double n = it->get<double>();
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
    return parseURL(s).value_or(RepoParts{});
}

std::string deployKeyHelp(const std::string& url) {
    auto [host, path] = repoParts(url);
    if (host.find("gitlab") != std::string::npos)
        return fmt::format("GitLab: https://{}/{}/-/settings/repository → Deploy keys → Add new key (no write access).", host, path);
    if (host.find("github") != std::string::npos)
        return fmt::format("GitHub: https://{}/{}/settings/keys/new (leave \"Allow write access\" off).", host, path);
    return "Add it as a read-only deploy key in your Git hosting.";
}

core::Result<void> projectSetup::config() {
    const std::string projectPath = "/projects/" + pathEscape(project);
    auto proj = do_("GET", projectPath);
    if (!proj) return std::unexpected(proj.error());

    Value current = Value::object();
    if (proj->is_object() && proj->contains("environments") && (*proj)["environments"].is_array())
        for (auto& e : (*proj)["environments"]) {
            auto name = e.is_object() ? e.find("name") : e.end();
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
    if (port == 0) {
        auto free = do_("GET", "/servers/" + fieldText(server, "id") + "/free-port");
        if (!free) return std::unexpected(free.error());
        auto n = portOf(*free);
        if (!n) return core::fail("the panel's free-port answer has no usable port number");
        port = *n;
    }

    auto fresh = projectfiles::Analyze(dir, opts.path, port);
    if (!fresh) return std::unexpected(fresh.error());
    Value cfg = fresh->Config.is_object() ? fresh->Config : Value::object();

    Value image;
    if (auto old = current.find("image"); old != current.end() && old->is_object() &&
                                          old->contains("repository") && !(*old)["repository"].is_null()) {
        image = *old;
    } else {
        auto registries = list("/registries");
        if (!registries) return std::unexpected(registries.error());
        if (registries->empty())
            return core::fail(exitError(1, "no registry is configured in Keelpost (keelpost registry add); builds need one to push to"));
        const Value* chosen = &registries->front();
        for (auto& r : *registries)
            if (auto name = r.find("name"); name != r.end() && name->is_string() && name->get<std::string>() == "keelpost")
                chosen = &r;
        image = Value{{"repository", fieldText(*chosen, "host") + "/" + project + "/app"},
                      {"registry", chosen->value("name", Value())}};
    }
    cfg["image"] = image;
    if (auto r = do_("PATCH", envPath(), Value{{"config", cfg}}); !r) return std::unexpected(r.error());
    say("  app listens on 127.0.0.1:{} on {}; image {}\n", port, fieldText(server, "name"), fieldText(image, "repository"));

    if (!repo.starts_with("git@") && !repo.starts_with("ssh://")) return {};
    auto again = do_("GET", projectPath);
    if (!again) return std::unexpected(again.error());
    if (!fieldText(*again, "deploy_key_public").empty()) return {};
    auto made = do_("POST", projectPath + "/deploy-key");
    if (!made) return std::unexpected(made.error());
    std::string key = fieldText(*made, "public_key");
    // Asking the user to add an empty key would only fail later, at the builder's fetch.
    if (key.empty()) return core::fail("the panel made no deploy key for project " + project);
    say("\n  Add this read-only deploy key to the repository:\n\n  {}\n\n  {}\n", key, deployKeyHelp(repo));
    ask("Press Enter when it is added", "");
    return {};
}

}  // namespace commands
