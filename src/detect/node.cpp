#include <fmt/format.h>

#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "core/text.hpp"
#include "detect/patterns.hpp"
#include "detect/project.hpp"

namespace detect {
namespace {

// Server frameworks, in the order they are tried.
constexpr const char* serverFrameworks[] = {
    "express", "fastify", "koa", "hono", "@nestjs/core", "@hapi/hapi", "@remix-run/serve",
    "@sveltejs/adapter-node", "nuxt", "@adonisjs/core",
};

// Secrets the app signs with: the panel generates them rather than asking.
constexpr const char* signingSecrets[] = {
    "NEXTAUTH_SECRET", "AUTH_SECRET", "SESSION_SECRET", "JWT_SECRET", "BETTER_AUTH_SECRET",
};

// Names built into browser code, never secrets.
constexpr const char* publicPrefixes[] = {"NEXT_PUBLIC_", "VITE_", "PUBLIC_"};

std::string major(const std::string& constraint) {
    re2::StringPiece match;
    if (!patterns::majorVersion().Match(constraint, 0, constraint.size(), RE2::UNANCHORED, &match, 1)) return "";
    return std::string(match);
}

std::string titled(const std::string& name, const std::string& version) {
    return std::string(trimSpace(name + " " + major(version)));
}

// The digits of the first port fallback in the source. In `parseInt(process.env.PORT, 10)` the
// number after the comma is the radix, not a port: a fallback right after that call is the
// port, else the next match counts.
std::optional<std::string> portFallback(std::string_view source) {
    static const RE2 radixCall(R"(parseInt\s*\(\s*[\w$.]*$)");
    static const RE2 callFallback(R"(\s*\)\s*(?:\|\||\?\?)\s*['"]?(\d{2,5}))");
    re2::StringPiece text(source.data(), source.size());
    re2::StringPiece groups[2];
    for (size_t from = 0; from < text.size();) {
        if (!patterns::portFallback().Match(text, from, text.size(), RE2::UNANCHORED, groups, 2)) break;
        size_t start = static_cast<size_t>(groups[0].data() - text.data());
        size_t end = start + groups[0].size();
        // The call's first argument is a plain name or member path, so a short look back suffices.
        re2::StringPiece before = text.substr(start < 256 ? 0 : start - 256, start < 256 ? start : 256);
        bool comma = groups[0].substr(0, groups[1].data() - groups[0].data()).find(',') != re2::StringPiece::npos;
        if (!(comma && RE2::PartialMatch(before, radixCall))) return std::string(groups[1]);
        if (callFallback.Match(text, end, text.size(), RE2::ANCHOR_START, groups, 2)) return std::string(groups[1]);
        from = end;
    }
    return std::nullopt;
}

}  // namespace

std::string project::installCommand() const {
    static const std::pair<const char*, const char*> locks[] = {
        {"pnpm-lock.yaml", "corepack enable && pnpm install --frozen-lockfile"},
        {"yarn.lock", "corepack enable && yarn install --frozen-lockfile"},
        {"package-lock.json", "npm ci"},
    };
    for (auto& [lock, command] : locks)
        if (exists(lock)) return command;
    return "npm install";
}

std::string project::runScript(const std::string& name) const {
    if (exists("pnpm-lock.yaml")) return "pnpm run " + name;
    if (exists("yarn.lock")) return "yarn " + name;
    return "npm run " + name;
}

void project::nodeEnv() {
    envFile example = envExample();
    std::set<std::string> handledNames;

    std::string databaseURL = example.value("DATABASE_URL");
    if (!databaseURL.empty() || core::contains(read("prisma/schema.prisma"), "provider = \"postgresql\"")) {
        addService({.Type = databaseURL.starts_with("mysql") ? "mysql" : "postgresql",
                    .Binding = "db",
                    .Reason = "DATABASE_URL"});
        addSecret({.Name = "DATABASE_URL", .Source = "binding", .Required = true, .Reason = "from the database binding"});
        handledNames.insert("DATABASE_URL");
    }
    if (example.lists("REDIS_URL")) {
        addService({.Type = "redis", .Binding = "cache", .Reason = "REDIS_URL"});
        addSecret({.Name = "REDIS_URL", .Source = "binding", .Required = true, .Reason = "from the Redis binding"});
        handledNames.insert("REDIS_URL");
    }
    for (auto& name : example.names) {
        for (auto* secret : signingSecrets) {
            if (name != secret) continue;
            addSecret({.Name = name, .Source = "generate", .Kind = "random_hex32", .Required = true,
                       .Reason = "a signing secret"});
            handledNames.insert(name);
        }
    }
    askSecrets(example, [&](const std::string& name) {
        if (handledNames.count(name)) return true;
        for (auto* prefix : publicPrefixes)
            if (name.starts_with(prefix)) return true;
        return false;
    });
    env("NODE_ENV", "production");
}

std::optional<nodeStep> nodeBuild(const project& p) {
    packageJSON pkg;
    if (!p.json("package.json", pkg) || pkg.script("build").empty()) return std::nullopt;
    return nodeStep{p.installCommand(), p.runScript("build")};
}

bool nextjs(project& p) {
    packageJSON pkg;
    if (!p.json("package.json", pkg) || !pkg.has("next")) return false;
    p.plan.Stack = "nextjs";
    p.plan.Confidence = "high";
    p.plan.Framework = titled("Next.js", pkg.version("next"));
    p.port = 3000;
    p.nodeEnv();
    p.env("PORT", "3000");
    p.env("HOSTNAME", "0.0.0.0");
    std::string build;
    if (pkg.script("build").empty()) {
        p.warn("package.json has no build script; Keelpost runs `next build`.");
        build = "npx next build";
    } else {
        build = p.runScript("build");
    }
    p.dockerfile = nodeDockerfile(p.installCommand(), build, "npx next start -p 3000", 3000);
    return true;
}

bool astro(project& p) {
    packageJSON pkg;
    if (!p.json("package.json", pkg) || !pkg.has("astro")) return false;
    p.plan.Framework = titled("Astro", pkg.version("astro"));
    p.plan.Confidence = "high";
    if (pkg.has("@astrojs/node")) {
        p.plan.Stack = "astro-server";
        p.port = 4321;
        p.nodeEnv();
        p.env("HOST", "0.0.0.0");
        p.env("PORT", "4321");
        p.dockerfile = nodeDockerfile(p.installCommand(), p.runScript("build"), "node ./dist/server/entry.mjs", 4321);
    } else {
        p.plan.Stack = "astro";
        p.port = 8080;
        p.dockerfile = staticDockerfile(p.installCommand(), p.runScript("build"), "dist", false);
    }
    return true;
}

bool nodeServer(project& p) {
    packageJSON pkg;
    if (!p.json("package.json", pkg)) return false;
    std::string framework;
    for (auto* name : serverFrameworks) {
        if (pkg.has(name)) {
            framework = name;
            break;
        }
    }
    std::string start = pkg.script("start");
    if (framework.empty() && (start.empty() || containsAny(start, {"vite", "astro"}))) return false;

    p.plan.Stack = "node";
    p.plan.Confidence = "medium";
    p.plan.Framework = "Node.js";
    if (!framework.empty()) {
        std::string_view shortName = framework;
        if (shortName.starts_with("@nestjs/")) shortName.remove_prefix(8);
        if (shortName.starts_with("@")) shortName.remove_prefix(1);
        p.plan.Framework = "Node.js (" + std::string(shortName) + ")";
        p.plan.Confidence = "high";
    }
    bool nuxt = pkg.has("nuxt");
    if (nuxt) p.plan.Framework = "Nuxt";

    p.port = 3000;
    std::string source = p.read(pkg.Main.empty() ? "server.js" : pkg.Main) + p.read("src/index.ts") +
                         p.read("src/main.ts") + p.read("index.js");
    if (auto digits = portFallback(source)) {
        int found = std::stoi(*digits);  // two to five digits always fit
        if (found > 0) p.port = found;
    }

    p.nodeEnv();
    p.env("PORT", std::to_string(p.port));
    p.env("HOST", "0.0.0.0");

    std::string build = pkg.script("build").empty() ? "" : p.runScript("build");
    std::string command;
    if (nuxt) {
        command = "node .output/server/index.mjs";
    } else if (start.empty()) {
        command = "node " + (pkg.Main.empty() ? std::string("index.js") : pkg.Main);
        p.warn("package.json has no start script; Keelpost runs `" + command + "`.");
    } else {
        command = p.runScript("start");
    }
    p.dockerfile = nodeDockerfile(p.installCommand(), build, command, p.port);
    return true;
}

bool viteStatic(project& p) {
    packageJSON pkg;
    if (!p.json("package.json", pkg) || !pkg.has("vite") || pkg.script("build").empty()) return false;
    p.plan.Stack = "vite";
    p.plan.Confidence = "high";
    p.plan.Framework = "Vite";
    for (std::string ui : {"react", "vue", "svelte", "solid-js", "preact"}) {
        if (!pkg.has(ui)) continue;
        if (ui.ends_with("-js")) ui.resize(ui.size() - 3);
        ui[0] = static_cast<char>(ui[0] - 'a' + 'A');
        p.plan.Framework = "Vite + " + ui;
        break;
    }
    p.port = 8080;
    p.dockerfile = staticDockerfile(p.installCommand(), p.runScript("build"), "dist", true);
    for (auto& name : p.envExample().names) {
        if (!name.starts_with("VITE_")) continue;
        p.warn("Front-end variables (" + name +
               " \u2026) are built into the files at build time; set them as build variables.");
        break;
    }
    return true;
}

std::string nodeDockerfile(const std::string& install, const std::string& build, const std::string& start,
                           int64_t port) {
    std::string out = "# Generated by Keelpost for a Node.js app.\n"
                      "FROM node:22-alpine\n"
                      "WORKDIR /app\n"
                      "COPY . .\n"
                      "RUN " + install;
    if (!build.empty()) out += " && " + build;
    out += "\n";
    out += fmt::format("ENV NODE_ENV=production PORT={}\n", port);
    out += fmt::format("EXPOSE {}\n", port);
    out += "CMD [\"sh\", \"-c\", " + core::quote(start) + "]\n";
    return out;
}

}  // namespace detect
