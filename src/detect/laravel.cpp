/*
 * Recognises a Laravel application by its Composer requirements and fills a deployment plan for
 * it: services, background processes, maintenance commands, environment, secrets and a Dockerfile.
 * The detector at the end drives the helpers above it, which search the project's files by
 * substring or regular expression and run no PHP. What composer.json, the example environment and
 * the database config say decides the services; these in turn decide the database connection, the
 * bound secrets and the PHP extensions. Services therefore have to be added before those are
 * worked out.
 */
#include <algorithm>
#include <set>

#include "core/text.hpp"
#include "detect/patterns.hpp"
#include "detect/project.hpp"

namespace detect {
namespace {

// Packages that need an extension of their own.
constexpr std::pair<const char*, const char*> packageExtensions[] = {
    {"intervention/image", "gd"},
    {"spatie/image", "gd"},
    {"maatwebsite/excel", "gd"},
    {"laravel/octane", "sockets"},
};

// Any of these set to "redis" in the example means the app talks to Redis.
constexpr const char* redisSettings[] = {
    "CACHE_STORE", "CACHE_DRIVER", "QUEUE_CONNECTION", "SESSION_DRIVER", "BROADCAST_CONNECTION",
};

// Of the Redis settings, those the container is told explicitly.
constexpr const char* redisEnv[] = {"CACHE_STORE", "QUEUE_CONNECTION", "SESSION_DRIVER"};

// Declared as binding secrets when the plan has a database service. Other DB_ names in the example
// are still not asked for, because the prefix table below covers them.
constexpr const char* dbBindings[] = {"DB_HOST", "DB_PORT", "DB_DATABASE", "DB_USERNAME", "DB_PASSWORD"};
constexpr const char* redisBindings[] = {"REDIS_HOST", "REDIS_PORT", "REDIS_USERNAME", "REDIS_PASSWORD", "REDIS_PREFIX"};

// Names set by bindings, built into browser code, or that only name the sender.
constexpr const char* notAskedPrefixes[] = {"DB_", "REDIS_", "VITE_", "MAIL_FROM"};

struct command {
    const char* name;
    const char* line;
    const char* description;
};

// Copied into the plan's commands under their names. Migrating needs --force because artisan
// otherwise asks for confirmation in production, which APP_ENV is set to.
constexpr command maintenance[] = {
    {"cache-clear", "php artisan optimize:clear", "Clear config, route, view and app caches"},
    {"migrate", "php artisan migrate --force", "Run pending database migrations"},
    {"migrate-status", "php artisan migrate:status", "Show which migrations ran"},
    {"about", "php artisan about", "Show the app's environment and drivers"},
};

// Looks at "require" and not "require-dev": the image installs with --no-dev, so development
// packages would not be there to run.
bool has(const composerJSON& composer, const char* package) { return composer.Require.count(package) > 0; }

// A missing package reads as an empty constraint, which phpVersion takes as no restriction.
std::string requireOf(const composerJSON& composer, const char* package) {
    auto it = composer.Require.find(package);
    return it == composer.Require.end() ? "" : it->second;
}

// One submatch is requested, so RE2 hands back the whole match rather than a capture group. The
// match is a view into the constraint and is copied out before returning; no match gives an empty
// string.
std::string major(const std::string& constraint) {
    re2::StringPiece match;
    if (!patterns::majorVersion().Match(constraint, 0, constraint.size(), RE2::UNANCHORED, &match, 1)) return "";
    return std::string(match);
}

// The extension names go into a RUN line of the Dockerfile, so only names an extension can
// have are taken from the project's own "ext-" requirements.
bool extensionName(std::string_view name) {
    // A requirement of just "ext-" leaves an empty name, which all_of would accept.
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    });
}

// Scheduled tasks can be declared in three places: the console routes, the console kernel that
// applications before Laravel 11 have, and the withSchedule call in bootstrap/app.php. One hit is
// enough.
bool schedules(const project& p) {
    return core::contains(p.read("routes/console.php"), "Schedule::") || core::contains(p.read("app/Console/Kernel.php"), "$schedule->") ||
           core::contains(p.read("bootstrap/app.php"), "withSchedule");
}

// The connection config/database.php falls back on when the environment names none: mysql in
// applications made before Laravel 11, sqlite since.
std::string defaultConnection(const project& p) {
    // Matches a line such as 'default' => env('DB_CONNECTION', 'sqlite') and captures sqlite.
    // Without a match the name stays empty, which the caller treats like SQLite.
    static const RE2 re(R"(['"]default['"]\s*=>\s*env\(\s*['"]DB_CONNECTION['"]\s*,\s*['"](\w+)['"])");
    std::string name;
    RE2::PartialMatch(p.read("config/database.php"), re, &name);
    return name;
}

// A folder below the project for a COPY line: relative, inside, and plain characters only.
std::optional<std::string> assetFolder(const std::string& path) {
    // The whole path must match, since a space would split the COPY arguments and a line break
    // would start another instruction.
    static const RE2 plain(R"([A-Za-z0-9._/-]+)");
    if (!RE2::FullMatch(path, plain) || path.starts_with("/")) return std::nullopt;
    auto clean = inside(path);
    // The project folder itself is refused too: copying it from the assets stage would lay that
    // whole stage over the application.
    if (!clean || *clean == ".") return std::nullopt;
    return clean;
}

// Where the asset build writes: laravel-vite-plugin's public and build directories, or the
// public path of Laravel Mix, which writes its files and manifest straight into it.
std::string assetsOutput(const project& p) {
    static const RE2 buildDir(R"(buildDirectory\s*:\s*['"`]([^'"`\n]*)['"`])");
    static const RE2 publicDir(R"(publicDirectory\s*:\s*['"`]([^'"`\n]*)['"`])");
    static const RE2 mixPublic(R"(setPublicPath\(\s*['"`]([^'"`\n]*)['"`])");
    // The first of these configs with any content decides, even when it names no directories;
    // later names and the Mix file are then not consulted.
    for (auto* name : {"vite.config.js", "vite.config.mjs", "vite.config.ts", "vite.config.mts", "vite.config.cjs"}) {
        std::string config = p.read(name);
        if (config.empty()) continue;
        // PartialMatch leaves these defaults alone when a setting is absent. With publicDirectory
        // "web" and no buildDirectory the result is "web/build"; an empty publicDirectory gives
        // "/build", which assetFolder refuses, so "public/build" is returned.
        std::string build = "build", pub = "public";
        RE2::PartialMatch(config, buildDir, &build);
        RE2::PartialMatch(config, publicDir, &pub);
        if (auto folder = assetFolder(pub + "/" + build)) return *folder;
        return "public/build";
    }
    if (std::string mix = p.read("webpack.mix.js"); !mix.empty()) {
        std::string pub = "public";
        RE2::PartialMatch(mix, mixPublic, &pub);
        if (auto folder = assetFolder(pub)) return *folder;
        return "public";
    }
    return "public/build";
}

}  // namespace

// Tries the newest version first, so an open constraint gets the highest one: "^8.2" contains "^8"
// and yields 8.4, while "~8.2.0" passes over 8.4 and 8.3 and yields 8.2. A constraint that names
// none of them falls through to 8.4.
std::string phpVersion(std::string_view constraint) {
    for (const char* version : {"8.4", "8.3", "8.2"}) {
        if (constraint.empty() || core::contains(constraint, "^8") || core::contains(constraint, ">=8") ||
            core::contains(constraint, version))
            return version;
    }
    return "8.4";
}

// The Laravel connection name for the plan's database service, or empty without one. PostgreSQL
// wins if both are present.
std::string project::dbConnection() const {
    if (hasService("postgresql")) return "pgsql";
    if (hasService("mysql")) return "mysql";
    return "";
}

std::vector<std::string> project::phpExtensions(const textMap& require) const {
    std::vector<std::string> out = {"intl", "zip", "bcmath", "opcache", "pcntl"};
    if (hasService("postgresql")) out.push_back("pdo_pgsql");
    if (hasService("mysql")) out.push_back("pdo_mysql");
    // Predis is a Redis client written in PHP, so an application that requires it does not need
    // the extension.
    if (hasService("redis") && !require.count("predis/predis")) out.push_back("redis");
    // Keeps names unique, as several sources can ask for the same one: "intervention/image" and
    // "ext-gd" together add gd once, and "ext-zip" repeats a name from the starting list.
    auto add = [&](const std::string& ext) {
        if (std::find(out.begin(), out.end(), ext) == out.end()) out.push_back(ext);
    };
    for (auto& [package, ext] : packageExtensions)
        if (require.count(package)) add(ext);
    for (auto& [key, constraint] : require)
        if (key.starts_with("ext-") && extensionName(std::string_view(key).substr(4))) add(key.substr(4));
    // Sorting makes the Dockerfile line independent of the order in which the extensions were
    // found.
    std::sort(out.begin(), out.end());
    return out;
}

// Builds up to three stages: an optional Node stage for the assets, a Composer stage for the
// vendor folder, and the final FrankenPHP image that copies from both. The strings go in verbatim,
// so callers must pass values fit for a Dockerfile line.
std::string laravelDockerfile(const std::string& php, const std::vector<std::string>& extensions, const std::optional<nodeStep>& assets,
                              const std::string& assetsDir) {
    std::string out = "# Generated by Keelpost for a Laravel app.\n";
    if (assets) {
        out += "FROM node:22-alpine AS assets\n"
               "WORKDIR /app\n"
               "COPY . .\n"
               "RUN " +
               assets->install + " && " + assets->build +
               "\n"
               "\n";
    }
    // The Composer image lacks the application's PHP extensions, hence no platform check here.
    // Scripts are skipped as well; package discovery runs in the final stage, where the extensions
    // are installed.
    out += "FROM composer:2 AS vendor\n"
           "WORKDIR /app\n"
           "COPY . .\n"
           "RUN composer install --no-dev --no-interaction --prefer-dist --optimize-autoloader --no-scripts "
           "--ignore-platform-reqs\n"
           "\n";
    out += "FROM dunglas/frankenphp:1-php" + php + "-alpine\n";
    out += "RUN install-php-extensions " + core::join(extensions, " ") + "\n";
    out += "WORKDIR /app\n"
           "COPY --from=vendor /app /app\n";
    // Comes after the vendor copy, which brings the project's own files, so that freshly built
    // assets replace any the project already holds.
    if (assets) out += "COPY --from=assets /app/" + assetsDir + " /app/" + assetsDir + "\n";
    // The shell groups && and || from the left, so "|| true" forgives a failed discovery or
    // storage link, while a failing mkdir or chown still stops the build.
    out += "RUN php artisan package:discover --ansi && php artisan storage:link || true \\\n"
           " && mkdir -p storage/framework/cache storage/framework/sessions storage/framework/views storage/logs "
           "bootstrap/cache \\\n"
           " && chown -R www-data:www-data storage bootstrap/cache\n"
           "ENV SERVER_NAME=:8080\n"
           "EXPOSE 8080\n";
    return out;
}

// Returns false before touching the plan when the framework is not required.
bool laravel(project& p) {
    const composerJSON* manifest = p.composer();
    if (!manifest || !has(*manifest, "laravel/framework")) return false;
    const composerJSON& composer = *manifest;
    p.plan.Stack = "laravel";
    p.plan.Confidence = "high";
    p.plan.Framework = "Laravel";
    if (std::string v = major(requireOf(composer, "laravel/framework")); !v.empty()) p.plan.Framework += " " + v;
    p.port = 8080;
    p.profile = "laravel";

    const envFile& example = p.envExample();
    bool horizon = has(composer, "laravel/horizon");
    // Horizon works on Redis queues alone, so its presence calls for Redis whatever the example
    // says.
    bool redis = horizon || std::any_of(std::begin(redisSettings), std::end(redisSettings),
                                        [&](const char* name) { return example.value(name) == "redis"; });

    std::string db = example.value("DB_CONNECTION");
    // Without a value in the environment the app connects where its database config defaults to.
    std::string reason = "DB_CONNECTION=" + db;
    if (db.empty()) {
        db = defaultConnection(p);
        reason = "config/database.php defaults to " + db;
    }
    if (db == "pgsql") {
        p.addService({.Type = "postgresql", .Binding = "db", .Reason = reason});
    } else if (db == "mysql" || db == "mariadb") {
        // MariaDB is served by the MySQL service, and dbConnection then makes the application's
        // DB_CONNECTION "mysql".
        p.addService({.Type = "mysql", .Binding = "db", .Reason = reason});
    } else if (db == "sqlite" || db.empty()) {
        p.warn("The app uses SQLite (or no database). Its file lives inside the container and is lost on every "
               "deploy; switch DB_CONNECTION to pgsql to keep data.");
    }
    if (redis) p.addService({.Type = "redis", .Binding = "cache", .Reason = "cache, queue or sessions use Redis"});
    if (example.value("SCOUT_DRIVER") == "meilisearch")
        p.warn("Search uses Meilisearch, which Keelpost cannot provide yet; set MEILISEARCH_HOST to an external "
               "instance.");

    std::string queue = example.value("QUEUE_CONNECTION");
    // An unset queue counts as "database", so such an application gets a worker with the reason
    // QUEUE_CONNECTION=database.
    if (queue.empty()) queue = "database";
    // Horizon starts its own workers and so replaces the plain one. The sync driver runs jobs
    // within the request and null discards them, so neither needs a process.
    if (horizon) {
        p.plan.Processes.push_back({.Name = "horizon", .Command = "php artisan horizon", .Reason = "laravel/horizon is installed"});
    } else if (queue != "sync" && queue != "null") {
        p.plan.Processes.push_back(
            {.Name = "worker", .Command = "php artisan queue:work --tries=3", .Reason = "QUEUE_CONNECTION=" + queue});
    }
    if (schedules(p))
        p.plan.Processes.push_back({.Name = "scheduler", .Command = "php artisan schedule:work", .Reason = "scheduled tasks are defined"});
    bool reverb = has(composer, "laravel/reverb");
    if (reverb) {
        p.plan.Processes.push_back(
            {.Name = "reverb", .Command = "php artisan reverb:start --host=0.0.0.0 --port=8081", .Reason = "laravel/reverb is installed"});
        p.warn("Reverb (WebSockets) runs as its own container on port 8081; route a domain path to it to use it "
               "from browsers.");
    }

    for (auto& c : maintenance) p.plan.Commands[c.name] = {.Command = c.line, .Description = c.description};
    if (!p.plan.Processes.empty())
        p.plan.Commands["queue-restart"] = {.Command = "php artisan queue:restart", .Description = "Restart queue workers after a change"};

    if (core::contains(p.read("bootstrap/app.php"), "health:")) p.health = "/up";

    p.env("APP_ENV", "production");
    p.env("APP_DEBUG", "false");
    // Sends logs to the container's error stream instead of a file inside it.
    p.env("LOG_CHANNEL", "stderr");
    if (redis) {
        for (auto* name : redisEnv)
            if (example.value(name) == "redis") p.env(name, "redis");
        if (std::string client = example.value("REDIS_CLIENT"); !client.empty()) p.env("REDIS_CLIENT", client);
    }
    if (std::string conn = p.dbConnection(); !conn.empty()) p.env("DB_CONNECTION", conn);

    // Names already settled. The loop over the example skips them, and the filter given to
    // askSecrets returns true for them so they are not asked for again.
    nameSet handled = {"APP_KEY"};
    p.addSecret({.Name = "APP_KEY", .Source = "generate", .Kind = "laravel_app_key", .Required = true, .Reason = "Laravel encryption key"});
    if (p.hasService("postgresql") || p.hasService("mysql")) {
        for (auto* name : dbBindings) {
            p.addSecret({.Name = name, .Source = "binding", .Required = true, .Reason = "from the database binding"});
            handled.insert(name);
        }
    }
    if (redis) {
        for (auto* name : redisBindings) {
            p.addSecret({.Name = name, .Source = "binding", .Required = true, .Reason = "from the Redis binding"});
            handled.insert(name);
        }
        if (horizon) p.addSecret({.Name = "HORIZON_PREFIX", .Source = "binding", .Required = true, .Reason = "from the Redis binding"});
    }
    for (auto& [name, value] : example.variables()) {
        if (handled.count(name)) continue;
        // Laravel writes its keys as "base64:" followed by the encoded bytes, so such a value
        // marks an encryption key whatever its name.
        if (name.ends_with("_ENCRYPTION_KEY") || value.starts_with("base64:")) {
            p.addSecret({.Name = std::string(name),
                         .Source = "generate",
                         .Kind = "laravel_app_key",
                         .Required = true,
                         .Reason = "an encryption key"});
            handled.emplace(name);
        } else if (name == "REVERB_APP_ID" || name == "REVERB_APP_KEY" || name == "REVERB_APP_SECRET") {
            // Without Reverb installed these are leftovers of the starter kit, not secrets.
            if (reverb)
                p.addSecret({.Name = std::string(name),
                             .Source = "generate",
                             .Kind = "random_hex32",
                             .Required = true,
                             .Reason = "Reverb credentials"});
            // Marked whether or not Reverb is installed; otherwise the leftover names would reach
            // askSecrets.
            handled.emplace(name);
        }
    }
    // The log mailer writes messages to the log and contacts no mail server, so its password is
    // not needed.
    bool mailLogged = example.value("MAIL_MAILER") == "log";
    p.askSecrets(example, [&](std::string_view name) {
        if (handled.count(name)) return true;
        for (auto* prefix : notAskedPrefixes)
            if (name.starts_with(prefix)) return true;
        return mailLogged && name == "MAIL_PASSWORD";
    });

    // Has to follow the addService calls, because phpExtensions picks the database and Redis
    // drivers from the services.
    p.dockerfile =
        laravelDockerfile(phpVersion(requireOf(composer, "php")), p.phpExtensions(composer.Require), nodeBuild(p), assetsOutput(p));
    return true;
}

}  // namespace detect
