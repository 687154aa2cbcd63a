#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "core/files.hpp"
#include "core/text.hpp"
#include "detect/patterns.hpp"
#include "detect/project.hpp"

namespace detect {
namespace {

// Server frameworks, in the order they are tried.
constexpr const char* serverFrameworks[] = {
    "express", "fastify",        "koa", "hono", "@nestjs/core", "@hapi/hapi", "@remix-run/serve", "@sveltejs/adapter-node",
    "nuxt",    "@adonisjs/core",
};

// Secrets the app signs with: the panel generates them rather than asking.
constexpr std::string_view signingSecrets[] = {
    "NEXTAUTH_SECRET", "AUTH_SECRET", "SESSION_SECRET", "JWT_SECRET", "BETTER_AUTH_SECRET",
};

// Names built into browser code, never secrets.
constexpr std::string_view publicPrefixes[] = {"NEXT_PUBLIC_", "VITE_", "PUBLIC_"};

std::string major(const std::string& constraint) {
    re2::StringPiece match;
    if (!patterns::majorVersion().Match(constraint, 0, constraint.size(), RE2::UNANCHORED, &match, 1)) return "";
    return std::string(match);
}

std::string titled(const std::string& name, const std::string& version) { return std::string(trimSpace(name + " " + major(version))); }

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

// Scripts that run a development server or a watcher: never what a container should start.
// clang-format off
constexpr std::string_view devCommands[] = {
    "nest start", "react-scripts start", "webpack serve", "webpack-dev-server", "vue-cli-service serve",
    "browser-sync", "live-server", "nodemon", "ts-node-dev", "--watch",
};
// clang-format on

bool devServer(std::string_view command) {
    for (auto dev : devCommands)
        if (core::contains(command, dev)) return true;
    return false;
}

std::string serverFramework(const packageJSON& pkg) {
    for (auto* name : serverFrameworks)
        if (pkg.has(name)) return name;
    return "";
}

// The first of the configuration files that has text.
std::string firstConfig(const project& p, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        std::string text = p.read(name);
        if (!text.empty()) return text;
    }
    return "";
}

// The literal text given to `key` in a build configuration, as `key: 'x'` or as
// `key: path.resolve(__dirname, 'x')`; empty when the value is computed some other way.
std::string configValue(std::string_view config, std::string_view key, std::string_view within = "") {
    // Most projects have no such file, and compiling the pattern costs more than the rest of
    // detecting a small app.
    if (config.find(key) == std::string_view::npos) return "";
    // The keys are a handful of fixed words, so their compiled patterns are kept.
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<RE2>, std::less<>> compiled;
    std::string pattern = std::string(within) + R"(\b)" + std::string(key) +
                          R"(\s*:\s*(?:(?:path\.)?(?:resolve|join)\(\s*__dirname\s*,\s*)?['"`]([^'"`\n]+)['"`])";
    const RE2* re;
    {
        std::lock_guard hold(lock);
        auto& kept = compiled[pattern];
        if (!kept) kept = std::make_unique<RE2>(pattern);
        re = kept.get();
    }
    std::string value;
    if (!re->ok() || !RE2::PartialMatch(re2::StringPiece(config.data(), config.size()), *re, &value)) return "";
    return value;
}

// A folder inside the project, in a form that the Dockerfile can name as it is; anything else
// (outside the project, the project itself, odd characters) leaves the tool's default.
std::string insideFolder(const std::string& path, const std::string& fallback) {
    static const RE2 plain(R"([A-Za-z0-9._/-]+)");
    if (path.empty()) return fallback;
    std::string clean = core::cleanPath(path);
    if (clean == "." || clean.starts_with("/") || clean == ".." || clean.starts_with("../") || !RE2::FullMatch(clean, plain))
        return fallback;
    return clean;
}

// Where `vite build` writes: build.outDir, which is relative to the configured root.
std::string viteOutput(const project& p) {
    std::string config =
        firstConfig(p, {"vite.config.ts", "vite.config.js", "vite.config.mts", "vite.config.mjs", "vite.config.cts", "vite.config.cjs"});
    std::string out = configValue(config, "outDir");
    std::string root = configValue(config, "root");
    if (out.empty()) out = "dist";
    if (!root.empty()) out = root + "/" + out;
    return insideFolder(out, "dist");
}

// SvelteKit's adapter: the one svelte.config.js imports, else the first installed.
std::string kitAdapter(const packageJSON& pkg, std::string_view config) {
    static const RE2 imported(R"(['"](@sveltejs/adapter-[a-z-]+|svelte-adapter-[a-z-]+)['"])");
    std::string name;
    if (RE2::PartialMatch(re2::StringPiece(config.data(), config.size()), imported, &name)) return name;
    for (auto* adapter : {"@sveltejs/adapter-node", "@sveltejs/adapter-static", "@sveltejs/adapter-auto", "@sveltejs/adapter-vercel",
                          "@sveltejs/adapter-netlify", "@sveltejs/adapter-cloudflare"})
        if (pkg.has(adapter)) return adapter;
    return "";
}

std::string kitConfig(const project& p) { return firstConfig(p, {"svelte.config.js", "svelte.config.mjs", "svelte.config.ts"}); }

// adapter-node writes a server to its `out` folder, build/ unless configured.
std::string kitStart(const project& p) {
    std::string out = insideFolder(configValue(kitConfig(p), "out"), "build");
    // `bun build` would be Bun's bundler: name the entry file itself.
    return p.bun() ? "bun ./" + out + "/index.js" : "node " + out;
}

// The first name of the example environment that the browser build bakes in.
void warnBuildVariables(project& p, std::initializer_list<std::string_view> prefixes) {
    for (auto& [name, value] : p.envExample().variables()) {
        bool baked = false;
        for (auto prefix : prefixes) baked = baked || name.starts_with(prefix);
        if (!baked) continue;
        p.warn("Front-end variables (" + std::string(name) +
               " \u2026) are built into the files at build time; set them as build variables.");
        return;
    }
}

// A build script, or the framework's own build when the project has none.
// A command run in the app's folder while the image is built from the workspace root.
std::string atApp(const project& p, const std::string& command) {
    std::string folder = p.appFolder();
    return folder.empty() ? command : "cd " + folder + " && " + command;
}

std::string buildOrDefault(project& p, const packageJSON& pkg, const std::string& tool, const std::string& args) {
    if (!pkg.script("build").empty()) return p.buildScript();
    p.warn("package.json has no build script; Keelpost runs `" + tool + " " + args + "`.");
    return atApp(p, p.npx(tool + " " + args));
}

}  // namespace

std::string project::installCommand() const {
    static const std::pair<const char*, const char*> locks[] = {
        {"pnpm-lock.yaml", "corepack enable && pnpm install --frozen-lockfile"},
        {"yarn.lock", "corepack enable && yarn install --frozen-lockfile"},
        {"package-lock.json", "npm ci"},
    };
    for (auto& [lock, command] : locks)
        if (hasLock(lock)) return command;
    if (bun()) return "bun install --frozen-lockfile";
    return "npm install";
}

std::string project::runScript(const std::string& name) const {
    if (hasLock("pnpm-lock.yaml")) return "pnpm run " + name;
    if (hasLock("yarn.lock")) return "yarn " + name;
    if (bun()) return "bun run " + name;
    return "npm run " + name;
}

// A Bun lockfile counts only when no lockfile of the Node.js package managers is there too.
bool project::bun() const {
    if (hasLock("pnpm-lock.yaml") || hasLock("yarn.lock") || hasLock("package-lock.json")) return false;
    return hasLock("bun.lock") || hasLock("bun.lockb");
}

bool project::hasLock(std::string_view name) const {
    static constexpr std::string_view known[] = {"pnpm-lock.yaml", "yarn.lock", "package-lock.json", "bun.lock", "bun.lockb", "turbo.json"};
    const std::string& folder = context.empty() ? dir : context;
    auto look = [&] {
        // The tree cleans what needs cleaning.
        if (folder == ".") return fsys->stat(name) != Tree::Kind::none;
        return fsys->stat(std::string(folder).append("/").append(name)) != Tree::Kind::none;
    };
    auto at = std::find(std::begin(known), std::end(known), name);
    if (at == std::end(known)) return look();
    if (locksIn_ != folder) {
        locksIn_ = folder;
        locksAsked_ = locksHeld_ = 0;
    }
    uint32_t bit = 1u << (at - std::begin(known));
    if (!(locksAsked_ & bit)) {
        locksAsked_ |= bit;
        if (look()) locksHeld_ |= bit;
    }
    return locksHeld_ & bit;
}

std::string project::appFolder() const {
    if (context.empty() || context == dir) return "";
    return context == "." ? dir : dir.substr(context.size() + 1);
}

std::string project::inContext(const std::string& path) const {
    std::string folder = appFolder();
    return folder.empty() ? path : core::joinPath(folder, path);
}

// The workspace's own filter builds the app together with the packages it uses.
std::string project::buildScript() const {
    std::string folder = appFolder();
    if (folder.empty()) return runScript("build");
    // Only detectors that read the package.json come here.
    const packageJSON* pkg = package();
    std::string packageName = pkg ? pkg->Name : "";
    std::string name = packageName.empty() ? "./" + folder : packageName;
    if (hasLock("turbo.json")) return npx("turbo run build --filter " + name);
    if (hasLock("pnpm-lock.yaml")) return "pnpm --filter " + name + " build";
    if (hasLock("yarn.lock") && !packageName.empty()) return "yarn workspace " + name + " build";
    if (!hasLock("yarn.lock") && !bun()) return "npm run build --workspace " + folder;
    return "cd " + folder + " && " + runScript("build");
}

namespace {

// The package folders a workspace root declares: pnpm-workspace.yaml's packages, else the
// "workspaces" of package.json (a list, or an object with a "packages" list).
const std::vector<std::string>& workspacePatterns(const analysisTree& fsys, const std::string& root) {
    if (auto kept = fsys.workspacePatterns.find(root); kept != fsys.workspacePatterns.end()) return kept->second;
    std::vector<std::string>& out = fsys.workspacePatterns[root];
    std::string pnpm = fsys.read(core::joinPath(root, "pnpm-workspace.yaml"), readLimit).value_or("");
    if (!pnpm.empty()) {
        static const RE2 item(R"(^\s*-\s*['"]?([^'"#\s]+)['"]?)");
        bool inPackages = false;
        for (auto& line : core::split(pnpm, "\n")) {
            if (!line.empty() && line[0] != ' ' && line[0] != '\t' && line[0] != '-' && line[0] != '#')
                inPackages = line.starts_with("packages:");
            std::string pattern;
            if (inPackages && RE2::PartialMatch(line, item, &pattern)) out.push_back(pattern);
        }
        return out;
    }
    out = fsys.declaredWorkspaces(core::joinPath(root, "package.json"));
    return out;
}

// The folders matching a pattern; a trailing "**" is taken one level deep.
std::vector<std::string> patternFolders(const Tree& fsys, const std::string& root, std::string pattern) {
    if (pattern.starts_with("!")) return {};
    if (pattern.starts_with("./")) pattern.erase(0, 2);
    while (pattern.ends_with("/")) pattern.pop_back();
    if (pattern.ends_with("/**")) pattern.pop_back();
    std::vector<std::string> out;
    for (auto& match : glob(fsys, root, pattern))
        if (fsys.stat(match) == Tree::Kind::folder) out.push_back(match);
    return out;
}

}  // namespace

std::string workspaceRoot(const analysisTree& fsys, const std::string& dir) {
    workspaceMembers& seen = fsys.workspaces;
    if (dir == ".") return "";
    // A package with a lockfile of its own is installed on its own.
    for (auto* lock : {"pnpm-lock.yaml", "yarn.lock", "package-lock.json", "bun.lock", "bun.lockb"})
        if (fsys.stat(core::joinPath(dir, lock)) != Tree::Kind::none) return "";
    for (std::string up = core::dirName(dir);; up = core::dirName(up)) {
        auto known = seen.find(up);
        if (known == seen.end()) {
            std::optional<std::set<std::string>> members;
            auto& patterns = workspacePatterns(fsys, up);
            if (!patterns.empty()) {
                members.emplace();
                for (auto& pattern : patterns)
                    for (auto& folder : patternFolders(fsys, up, pattern)) members->insert(folder);
            }
            known = seen.emplace(up, std::move(members)).first;
        }
        if (known->second) return known->second->count(dir) ? up : "";
        if (up == ".") return "";
    }
}

std::vector<std::string> workspaceFolders(const analysisTree& fsys, const std::string& root) {
    std::vector<std::string> out;
    auto patterns = workspacePatterns(fsys, root);
    patterns.insert(patterns.end(), {"apps/*", "packages/*"});
    for (auto& pattern : patterns)
        for (auto& folder : patternFolders(fsys, root, pattern))
            if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
    return out;
}

std::string project::nodeImage() const { return bun() ? "oven/bun:1" : "node:22-alpine"; }

// The Bun image has no node: Bun runs the same files itself.
std::string project::nodeRun(const std::string& file) const { return (bun() ? "bun " : "node ") + file; }

std::string project::npx(const std::string& command) const { return (bun() ? "bunx " : "npx ") + command; }

void project::nodeEnv() {
    const envFile& example = envExample();
    nameSet handledNames;

    std::string databaseURL = example.value("DATABASE_URL");
    bool sqlite = sqliteFile(databaseURL, handledNames);
    if (!sqlite && (!databaseURL.empty() || core::contains(read("prisma/schema.prisma"), "provider = \"postgresql\""))) {
        bindDatabase(databaseURL.starts_with("mysql") ? "mysql" : "postgresql", "DATABASE_URL", handledNames);
    }
    otherDatabases(example, handledNames);
    if (example.lists("REDIS_URL")) {
        addService({.Type = "redis", .Binding = "cache", .Reason = "REDIS_URL"});
        addSecret({.Name = "REDIS_URL", .Source = "binding", .Required = true, .Reason = "from the Redis binding"});
        handledNames.insert("REDIS_URL");
    }
    for (auto& [name, value] : example.variables()) {
        for (auto secret : signingSecrets) {
            if (name != secret) continue;
            addSecret(
                {.Name = std::string(name), .Source = "generate", .Kind = "random_hex32", .Required = true, .Reason = "a signing secret"});
            handledNames.emplace(name);
        }
    }
    askSecrets(example, [&](std::string_view name) {
        if (handledNames.count(name)) return true;
        for (auto prefix : publicPrefixes)
            if (name.starts_with(prefix)) return true;
        return false;
    });
    env("NODE_ENV", "production");
    if (sqlite) env("DATABASE_URL", databaseURL);
}

std::optional<nodeStep> nodeBuild(const project& p) {
    const packageJSON* manifest = p.package();
    if (!manifest || manifest->script("build").empty()) return std::nullopt;
    // The asset stage of another language's image runs in the Node.js image, which has no Bun.
    if (p.bun()) return nodeStep{"npm install", "npm run build"};
    return nodeStep{p.installCommand(), p.runScript("build")};
}

bool nextjs(project& p) {
    const packageJSON* manifest = p.package();
    if (!manifest || !manifest->has("next")) return false;
    const packageJSON& pkg = *manifest;
    p.context = p.workspace;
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
        build = atApp(p, p.npx("next build"));
    } else {
        build = p.buildScript();
    }
    p.dockerfile = nodeDockerfile(p.installCommand(), build, p.npx("next start -p 3000"), 3000, p.nodeImage(), p.appFolder());
    return true;
}

bool astro(project& p) {
    const packageJSON* manifest = p.package();
    if (!manifest || !manifest->has("astro")) return false;
    const packageJSON& pkg = *manifest;
    p.context = p.workspace;
    p.plan.Framework = titled("Astro", pkg.version("astro"));
    p.plan.Confidence = "high";
    std::string out = insideFolder(
        configValue(firstConfig(p, {"astro.config.mjs", "astro.config.ts", "astro.config.js", "astro.config.mts"}), "outDir"), "dist");
    if (pkg.has("@astrojs/node")) {
        p.plan.Stack = "astro-server";
        p.port = 4321;
        p.nodeEnv();
        p.env("HOST", "0.0.0.0");
        p.env("PORT", "4321");
        p.dockerfile = nodeDockerfile(p.installCommand(), p.buildScript(), p.nodeRun("./" + out + "/server/entry.mjs"), 4321, p.nodeImage(),
                                      p.appFolder());
    } else {
        p.plan.Stack = "astro";
        p.port = 8080;
        p.dockerfile = staticDockerfile(p.installCommand(), p.buildScript(), p.inContext(out), false, "index.html", p.nodeImage());
    }
    return true;
}

// SvelteKit apps whose adapter is not adapter-node; those are Node.js servers for nodeServer.
bool svelteKit(project& p) {
    const packageJSON* manifest = p.package();
    if (!manifest || !manifest->has("@sveltejs/kit")) return false;
    const packageJSON& pkg = *manifest;
    std::string config = kitConfig(p);
    std::string adapter = kitAdapter(pkg, config);
    if (adapter == "@sveltejs/adapter-node" && pkg.has(adapter)) return false;
    p.context = p.workspace;

    p.plan.Framework = titled("SvelteKit", pkg.version("@sveltejs/kit"));
    if (adapter == "@sveltejs/adapter-static") {
        p.plan.Stack = "vite";
        p.plan.Confidence = "high";
        p.port = 8080;
        std::string build = buildOrDefault(p, pkg, "vite", "build");
        std::string fallback = insideFolder(configValue(config, "fallback"), "");
        p.dockerfile = staticDockerfile(p.installCommand(), build, p.inContext(insideFolder(configValue(config, "pages"), "build")),
                                        !fallback.empty(), fallback, p.nodeImage());
        warnBuildVariables(p, {"PUBLIC_", "VITE_"});
        return true;
    }

    // Serverless and platform adapters write nothing a plain server can start.
    p.plan.Stack = "node";
    p.plan.Confidence = "medium";
    p.port = 3000;
    std::string why = adapter.empty()                       ? "this app names no adapter"
                      : adapter == "@sveltejs/adapter-node" ? "it is not installed"
                                                            : "this app uses " + adapter;
    p.warn("SvelteKit needs @sveltejs/adapter-node to run on a server of your own (" + why +
           "); add it to devDependencies and use it in svelte.config.js. Keelpost plans for it and runs `" + kitStart(p) + "`.");
    p.nodeEnv();
    p.env("PORT", "3000");
    p.env("HOST", "0.0.0.0");
    std::string build = buildOrDefault(p, pkg, "vite", "build");
    p.dockerfile = nodeDockerfile(p.installCommand(), build, kitStart(p), 3000, p.nodeImage(), p.appFolder());
    return true;
}

namespace {

struct siteBuild {
    std::string framework;
    std::string confidence;
    std::string out;  // the folder served; with a build, the folder the build writes
    bool build = true;
};

// Front ends whose own start script is a development server and whose build is a folder of
// files. Projects with a server framework, or a start script of their own for production,
// are servers.
std::optional<siteBuild> bundledBuild(const project& p, const packageJSON& pkg) {
    std::string start = pkg.script("start");
    if (!serverFramework(pkg).empty() || !pkg.script("start:prod").empty()) return std::nullopt;
    if (!start.empty() && !devServer(start)) return std::nullopt;
    bool built = !pkg.script("build").empty();
    if (pkg.has("react-scripts") && built) return siteBuild{"Create React App", "high", "build"};
    if (pkg.has("@vue/cli-service") && built)
        return siteBuild{"Vue CLI", "high", insideFolder(configValue(p.read("vue.config.js"), "outputDir"), "dist")};
    if (pkg.has("webpack") && built && (pkg.has("html-webpack-plugin") || containsAny(start, {"webpack"}))) {
        std::string config = firstConfig(p, {"webpack.config.js", "webpack.config.cjs", "webpack.config.mjs", "webpack.config.ts"});
        return siteBuild{"webpack", "medium", insideFolder(configValue(config, "path", R"(output\s*:\s*\{[^}]*?)"), "dist")};
    }
    if (core::contains(start, "browser-sync")) {
        // browser-sync serves the folder after --server (or -s); without one, the project itself.
        static const RE2 served(R"((?:--server|-s)(?:\s+|=)['"]?([^\s'"-][^\s'"]*))");
        std::string folder;
        RE2::PartialMatch(start, served, &folder);
        std::string out = insideFolder(folder, ".");
        return siteBuild{"Static website", "medium", out, built};
    }
    return std::nullopt;
}

}  // namespace

bool bundledSite(project& p) {
    const packageJSON* manifest = p.package();
    if (!manifest) return false;
    const packageJSON& pkg = *manifest;
    auto site = bundledBuild(p, pkg);
    if (!site) return false;
    p.context = p.workspace;
    p.plan.Stack = "static";
    p.plan.Confidence = site->confidence;
    p.plan.Framework = site->framework;
    p.port = 8080;
    bool spa = site->framework != "Static website";
    if (site->build)
        p.dockerfile = staticDockerfile(p.installCommand(), p.buildScript(), p.inContext(site->out), spa, "index.html", p.nodeImage());
    else p.dockerfile = staticDockerfile("", "", p.inContext(site->out), spa);
    return true;
}

bool nodeServer(project& p) {
    const packageJSON* manifest = p.package();
    if (!manifest) return false;
    const packageJSON& pkg = *manifest;
    std::string framework = serverFramework(pkg);
    std::string start = pkg.script("start");
    if (framework.empty() && (start.empty() || containsAny(start, {"vite", "astro"}))) return false;
    p.context = p.workspace;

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
    std::string_view entry = pkg.Main.empty() ? std::string_view("server.js") : std::string_view(pkg.Main);
    std::string source;
    for (std::string_view file : {entry, std::string_view("src/index.ts"), std::string_view("src/main.ts"), std::string_view("index.js")})
        source.append(p.text(file));
    if (auto digits = portFallback(source)) {
        int found = std::stoi(*digits);  // two to five digits always fit
        if (found > 0) p.port = found;
    }

    p.nodeEnv();
    p.env("PORT", std::to_string(p.port));
    p.env("HOST", "0.0.0.0");

    std::string build = pkg.script("build").empty() ? "" : p.buildScript();
    bool kit = framework == "@sveltejs/adapter-node";
    bool dev = devServer(start) || (kit && containsAny(start, {"vite"}));
    // What the framework's own build leaves to start, when the start script is for development.
    std::string built;
    if (kit) built = kitStart(p);
    else if (framework == "@nestjs/core" && !build.empty()) built = p.nodeRun("dist/main");

    std::string command;
    if (nuxt) {
        command = p.nodeRun(".output/server/index.mjs");
    } else if (!pkg.script("start:prod").empty() && (start.empty() || dev)) {
        command = p.runScript("start:prod");
    } else if (!built.empty() && dev) {
        command = built;
        p.warn("The start script (`" + start + "`) is for development; Keelpost runs `" + command + "`.");
    } else if (start.empty()) {
        command = built.empty() ? p.nodeRun(pkg.Main.empty() ? std::string("index.js") : pkg.Main) : built;
        p.warn("package.json has no start script; Keelpost runs `" + command + "`.");
    } else {
        command = p.runScript("start");
    }
    if (kit && build.empty()) build = buildOrDefault(p, pkg, "vite", "build");
    p.dockerfile = nodeDockerfile(p.installCommand(), build, command, p.port, p.nodeImage(), p.appFolder());
    return true;
}

bool viteStatic(project& p) {
    const packageJSON* manifest = p.package();
    if (!manifest || !manifest->has("vite") || manifest->script("build").empty()) return false;
    const packageJSON& pkg = *manifest;
    p.context = p.workspace;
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
    p.dockerfile = staticDockerfile(p.installCommand(), p.buildScript(), p.inContext(viteOutput(p)), true, "index.html", p.nodeImage());
    warnBuildVariables(p, {"VITE_"});
    return true;
}

std::string nodeDockerfile(const std::string& install, const std::string& build, const std::string& start, int64_t port,
                           std::string_view image, std::string_view workdir) {
    std::string out = "# Generated by Keelpost for a Node.js app.\n"
                      "FROM " +
                      std::string(image) +
                      "\n"
                      "WORKDIR /app\n"
                      "COPY . .\n"
                      "RUN " +
                      install;
    if (!build.empty()) out += " && " + build;
    out += "\n";
    if (!workdir.empty()) out += "WORKDIR /app/" + std::string(workdir) + "\n";
    out += fmt::format("ENV NODE_ENV=production PORT={}\n", port);
    out += fmt::format("EXPOSE {}\n", port);
    out += "CMD [\"sh\", \"-c\", " + core::quote(start) + "]\n";
    return out;
}

}  // namespace detect
