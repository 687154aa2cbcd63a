#pragma once
// Checks shared by the targets that reach the manifest: a manifest written out reads back as
// the same record, and a detected plan survives the trip through its manifest file.

#include <string>

#include "core/text.hpp"
#include "detect/analyze.hpp"
#include "detect/compose.hpp"
#include "detect/manifest.hpp"
#include "detect/yaml_doc.hpp"
#include "fuzz.hpp"

namespace fuzz {

// The first field in which the two differ, empty when they are the same.
inline std::string manifestDiff(const detect::Manifest& a, const detect::Manifest& b) {
    auto text = [](const char* name, const std::string& x, const std::string& y) {
        return x == y ? std::string() : std::string(name) + ": " + core::quote(x) + " / " + core::quote(y);
    };
    std::string d;
    auto first = [&](std::string found) {
        if (d.empty()) d = std::move(found);
    };
    if (a.Version != b.Version) first("version");
    first(text("path", a.Path, b.Path));
    first(text("stack", a.Stack, b.Stack));
    first(text("framework", a.Framework, b.Framework));
    first(text("build.context", a.Build.Context, b.Build.Context));
    first(text("build.dockerfile", a.Build.Dockerfile, b.Build.Dockerfile));
    first(text("web.service", a.Web.Service, b.Web.Service));
    if (a.Web.Port != b.Web.Port) first("web.port");
    first(text("web.health_path", a.Web.HealthPath, b.Web.HealthPath));
    if (a.Web.TimeoutSeconds != b.Web.TimeoutSeconds) first("web.timeout_seconds");
    first(text("profile", a.Profile, b.Profile));
    first(text("compose", a.Compose, b.Compose));
    if (a.Services.size() != b.Services.size()) first("services: count");
    for (size_t i = 0; d.empty() && i < a.Services.size(); ++i) {
        first(text("service type", a.Services[i].Type, b.Services[i].Type));
        first(text("service binding", a.Services[i].Binding, b.Services[i].Binding));
        first(text("service reason", a.Services[i].Reason, b.Services[i].Reason));
    }
    if (a.Secrets.size() != b.Secrets.size()) first("secrets: count");
    for (size_t i = 0; d.empty() && i < a.Secrets.size(); ++i) {
        first(text("secret name", a.Secrets[i].Name, b.Secrets[i].Name));
        first(text("secret source", a.Secrets[i].Source, b.Secrets[i].Source));
        first(text("secret kind", a.Secrets[i].Kind, b.Secrets[i].Kind));
        if (a.Secrets[i].Required != b.Secrets[i].Required) first("secret required");
        first(text("secret reason", a.Secrets[i].Reason, b.Secrets[i].Reason));
    }
    if (a.Commands.size() != b.Commands.size()) first("commands: count");
    for (auto ia = a.Commands.begin(), ib = b.Commands.begin(); d.empty() && ia != a.Commands.end(); ++ia, ++ib) {
        first(text("command name", ia->first, ib->first));
        first(text("command", ia->second.Command, ib->second.Command));
        first(text("command description", ia->second.Description, ib->second.Description));
        first(text("command service", ia->second.Service, ib->second.Service));
    }
    return d;
}

// Writes the manifest and reads it back: the same record, or Marshal's one refusal.
inline void roundTrip(const detect::Manifest& m) {
    auto text = m.Marshal();
    if (!text) {
        check(text.error().text().starts_with("command name too long for YAML"), "Marshal failed", text.error().text());
        return;
    }
    auto back = detect::readManifest(*text);
    check(back.has_value(), "a written manifest does not read back", back ? *text : back.error().text() + "\n" + *text);
    std::string diff = manifestDiff(m, *back);
    check(diff.empty(), "a written manifest reads back different", diff + "\n" + *text);
}

// Detection over the tree: it never fails for the tree's root; a recognised project has compose
// text that parses, and its manifest reads back as written and gives a plan with the port
// published, as a later deployment reads it.
inline void checkAnalysis(const detect::Tree& tree) {
    auto plan = detect::Analyze(tree, "", 8081);
    check(plan.has_value(), "Analyze failed", plan ? "" : plan.error().text());
    if (plan->Stack == "unknown") return;
    const auto& compose = plan->Config["compose"];
    check(compose.is_string() && detect::parseYAML(compose.get<std::string>()).has_value(), "the compose text does not parse",
          compose.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    check(detect::parseYAML(plan->portless).has_value(), "the portless compose text does not parse", plan->portless);

    auto m = detect::ManifestOf(*plan);
    check(m.has_value(), "ManifestOf failed", m ? "" : m.error().text());
    roundTrip(*m);
    auto again = m->plan("keelpost.yml", 8081);
    check(again.has_value(), "the manifest's plan failed", again ? "" : again.error().text() + "\n" + m->Compose);
}

}  // namespace fuzz
