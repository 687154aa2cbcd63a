#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/text.hpp"
#include "detect/patterns.hpp"
#include "detect/project.hpp"

namespace detect {
namespace {

// Where the app object usually lives, in the order looked at.
constexpr const char* appFiles[] = {"main.py", "app.py", "app/main.py", "src/main.py", "wsgi.py", "server.py"};

// The names the signing key goes by, most common first.
constexpr const char* signingKeys[] = {"SECRET_KEY", "DJANGO_SECRET_KEY", "FLASK_SECRET_KEY"};

// The module name ends up in shell command lines; a folder whose name is not a Python
// identifier cannot be imported anyway.
bool identifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Nested "-r" includes are followed this deep, and no more files than this are read.
constexpr int includeDepth = 4;
constexpr size_t includeFiles = 16;

// The requirements file with the files it includes ("-r other.txt", "--requirement=other.txt")
// put in after it. pip reads an include against the including file's folder; one that leads out
// of the project, or is a URL, is not read.
void requirementsText(const project& p, const std::string& file, int depth, std::set<std::string>& seen, std::string& out) {
    if (!seen.insert(file).second || seen.size() > includeFiles) return;
    std::string_view text = withoutBOM(p.text(file));
    out += text;
    out += "\n";
    if (depth >= includeDepth) return;
    static const RE2 include(R"((?m)^[ \t]*(?:-r|--requirement)(?:[ \t]*=[ \t]*|[ \t]*)([^ \t\r\n#]+))");
    re2::StringPiece rest(text.data(), text.size());
    std::string name;
    std::vector<std::string> next;
    while (RE2::FindAndConsume(&rest, include, &name)) {
        if (core::contains(name, "://")) continue;
        if (auto path = inside(core::joinPath(core::dirName(file), name))) next.push_back(*path);
    }
    for (auto& path : next) requirementsText(p, path, depth + 1, seen, out);
}

// Folders that hold no code the app is started from.
const std::set<std::string>& notSourceFolders() {
    static const std::set<std::string> names = {
        "venv",       "env",     "node_modules", "site-packages", "tests",  "test",      "docs",  "doc",
        "migrations", "alembic", "scripts",      "examples",      "static", "templates", "build", "dist",
    };
    return names;
}

constexpr int sourceDepth = 3;       // folder levels below the project looked into
constexpr size_t sourceFiles = 200;  // Python files looked at, at most

bool testFile(std::string_view name) {
    return name.starts_with("test_") || name.ends_with("_test.py") || name == "conftest.py" || name == "setup.py";
}

// The importable Python files of the project, shallower first and in name order within a
// level: the app is started from the project's root, so a file below a folder whose name is
// not a module name cannot be imported from there.
std::vector<std::string> pythonSources(const project& p) {
    std::vector<std::string> out, level = {""};
    for (int depth = 0; depth < sourceDepth && !level.empty(); ++depth) {
        std::vector<std::string> deeper;
        for (auto& folder : level) {
            for (auto& e : p.fsys->list(folder.empty() ? p.dir : core::joinPath(p.dir, folder))) {
                std::string path = folder.empty() ? e.name : folder + "/" + e.name;
                if (e.folder) {
                    if (identifier(e.name) && !notSourceFolders().count(e.name)) deeper.push_back(path);
                } else if (e.name.ends_with(".py") && identifier(e.name.substr(0, e.name.size() - 3)) && !testFile(e.name)) {
                    out.push_back(path);
                    if (out.size() >= sourceFiles) return out;
                }
            }
        }
        level = std::move(deeper);
    }
    return out;
}

// The extras asked for wherever the package is required as name[extra, ...] in the
// (lower-cased) dependency text.
std::set<std::string> extrasOf(const std::string& deps, std::string_view package) {
    RE2 requirement("(?:^|[^\\w.-])" + RE2::QuoteMeta(re2::StringPiece(package.data(), package.size())) + "[ \\t]*\\[([^\\]\n]*)\\]");
    std::set<std::string> out;
    re2::StringPiece rest(deps), list;
    while (RE2::FindAndConsume(&rest, requirement, &list))
        for (auto& extra : core::split(std::string_view(list.data(), list.size()), ","))
            if (auto name = trimSpace(extra); !name.empty()) out.insert(std::string(name));
    return out;
}

// FastAPI's "standard" extras (and "all") install uvicorn with it.
bool bringsUvicorn(const std::string& deps) {
    if (core::contains(deps, "uvicorn")) return true;
    for (auto& extra : extrasOf(deps, "fastapi"))
        if (extra == "all" || extra.starts_with("standard")) return true;
    return false;
}

// "app/main.py" is imported as "app.main", "app/__init__.py" as "app".
std::string moduleOf(std::string_view file) {
    std::string module(file.substr(0, file.size() - 3));
    if (module.ends_with("/__init__")) module.resize(module.size() - 9);
    std::replace(module.begin(), module.end(), '/', '.');
    return module;
}

// module:name of the first top-level `name = <marker>` in the usual app files.
std::optional<std::string> assignedApp(const project& p, std::string_view marker) {
    RE2 assignment("(?m)^(\\w+)\\s*=\\s*" + RE2::QuoteMeta(re2::StringPiece(marker.data(), marker.size())));
    for (auto* file : appFiles) {
        std::string name;
        if (RE2::PartialMatch(p.read(file), assignment, &name)) return moduleOf(file) + ":" + name;
    }
    return std::nullopt;
}

// module:name of the first top-level `name = <marker>` anywhere in the project's sources.
std::optional<std::string> assignedAnywhere(const project& p, std::string_view marker) {
    RE2 assignment("(?m)^(\\w+)\\s*=\\s*" + RE2::QuoteMeta(re2::StringPiece(marker.data(), marker.size())));
    for (auto& file : pythonSources(p)) {
        std::string name;
        if (RE2::PartialMatch(p.read(file), assignment, &name)) return moduleOf(file) + ":" + name;
    }
    return std::nullopt;
}

// Flask's own factory names; gunicorn calls the factory when the target ends in "()".
const RE2& flaskFactory() {
    static const RE2 re(R"((?m)^def\s+(create_app|make_app)\s*\()");
    return re;
}

// The target in a module's source: its factory, else its Flask object, else "app".
std::string flaskTargetIn(const std::string& module, const std::string& source) {
    static const RE2 assignment(R"((?m)^(\w+)\s*=\s*Flask\()");
    std::string name;
    if (RE2::PartialMatch(source, flaskFactory(), &name)) return module + ":" + name + "()";
    if (RE2::PartialMatch(source, assignment, &name)) return module + ":" + name;
    return module + ":app";
}

// The app FLASK_APP names in ".flaskenv": "module", "module:name", "module:factory(...)" or a
// path to a ".py" file. A value of another form is not guessed at.
std::optional<std::string> flaskAppSetting(const project& p) {
    static const RE2 line(R"((?m)^[ \t]*(?:export[ \t]+)?FLASK_APP[ \t]*=[ \t]*['"]?([^'"\s#]*))");
    static const RE2 target(R"(([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)*)(?::([A-Za-z_]\w*(?:\([^'\\()\n]*\))?))?)");
    std::string value;
    if (!RE2::PartialMatch(withoutBOM(p.read(".flaskenv")), line, &value)) return std::nullopt;
    if (value.ends_with(".py")) value = moduleOf(value);
    std::string module, attribute;
    if (!RE2::FullMatch(value, target, &module, &attribute)) return std::nullopt;
    if (!attribute.empty()) return module + ":" + attribute;
    std::string path = module;
    std::replace(path.begin(), path.end(), '.', '/');
    std::string source = p.read(path + ".py");
    if (source.empty()) source = p.read(path + "/__init__.py");
    return flaskTargetIn(module, source);
}

// A factory defined at the top of an app file or of a package below the folder.
std::optional<std::string> factoryApp(const project& p) {
    std::vector<std::pair<std::string, std::string>> places;  // module, file
    for (auto* file : appFiles) places.emplace_back(moduleOf(file), file);
    for (auto& match : glob(*p.fsys, p.dir, "*/__init__.py"))
        if (std::string name = core::baseName(core::dirName(match)); identifier(name)) places.emplace_back(name, p.rel(match));
    for (auto& [module, file] : places) {
        std::string name;
        if (RE2::PartialMatch(p.read(file), flaskFactory(), &name)) return module + ":" + name + "()";
    }
    return std::nullopt;
}

// module:factory of the first top-level Flask factory anywhere in the project's sources, or of a
// function of that name in a module that creates a FastAPI app.
std::optional<std::string> factoryAnywhere(const project& p, std::string_view marker) {
    for (auto& file : pythonSources(p)) {
        std::string source = p.read(file), name;
        if (RE2::PartialMatch(source, flaskFactory(), &name) && core::contains(source, marker)) return moduleOf(file) + ":" + name;
    }
    return std::nullopt;
}

// A dotted module path such as config.settings.production.
bool dottedModule(std::string_view name) {
    for (auto& part : core::split(name, "."))
        if (!identifier(part)) return false;
    return !name.empty();
}

// The settings module a Django entry point chooses when the environment names none.
std::string settingsDefault(const std::string& source) {
    static const RE2 re(R"(environ\.setdefault\(\s*["']DJANGO_SETTINGS_MODULE["']\s*,\s*["']([\w.]+)["'])");
    std::string name;
    if (!RE2::PartialMatch(source, re, &name) || !dottedModule(name)) return "";
    return name;
}

// The variable the settings read the signing key from, following star imports of other settings
// modules (`from .base import *`) a few files deep.
std::string signingKeyRead(const project& p, std::string module) {
    static const RE2 key(R"((?m)^SECRET_KEY\s*(?::[^=\n]*)?=[^\n]*?(?:environ\s*\[\s*|\(\s*)["']([A-Z][A-Z0-9_]*)["'])");
    static const RE2 starImport(R"((?m)^from\s+(\.*[\w.]*)\s+import\s+\*)");
    std::set<std::string> seen;
    for (int step = 0; step < 4 && !module.empty() && seen.insert(module).second; ++step) {
        std::string path = module;
        std::replace(path.begin(), path.end(), '.', '/');
        std::string source = p.read(path + ".py");
        if (source.empty()) source = p.read(path + "/__init__.py");
        std::string name, from;
        if (RE2::PartialMatch(source, key, &name)) return name;
        if (!RE2::PartialMatch(source, starImport, &from)) break;
        // ".base" is a sibling of this module; "config.settings.base" is named in full.
        size_t dots = from.find_first_not_of('.');
        if (dots == std::string::npos) break;
        if (dots > 0) {
            std::string parent = module;
            for (size_t k = 0; k < dots; ++k) {
                size_t cut = parent.rfind('.');
                parent = cut == std::string::npos ? "" : parent.substr(0, cut);
            }
            from = parent.empty() ? from.substr(dots) : parent + "." + from.substr(dots);
        }
        module = dottedModule(from) ? from : "";
    }
    return "";
}

// The settings module production uses: the example environment's, else the one the web
// server's entry point picks.
struct djangoSettings {
    std::string module;     // empty when nothing names one
    bool needsEnv = false;  // manage.py or the server would otherwise load another module
};

djangoSettings settingsOf(const project& p) {
    std::string package = p.pythonModule();
    std::string wsgi = settingsDefault(p.read(package + "/wsgi.py"));
    std::string asgi = settingsDefault(p.read(package + "/asgi.py"));
    std::string manage = settingsDefault(p.read("manage.py"));
    djangoSettings out;
    std::string listed = p.envExample().value("DJANGO_SETTINGS_MODULE");
    out.module = dottedModule(listed) ? listed : !wsgi.empty() ? wsgi : asgi;
    if (out.module.empty()) return out;
    std::string served = wsgi.empty() ? asgi : wsgi;
    out.needsEnv = (!manage.empty() && manage != out.module) || (!served.empty() && served != out.module);
    return out;
}

// Python detectors all start the same way once they know the stack.
void recognised(project& p, const char* stack, const char* confidence, const char* framework, std::string_view signingKey = {}) {
    p.plan.Stack = stack;
    p.plan.Confidence = confidence;
    p.plan.Framework = framework;
    p.port = 8000;
    p.pythonEnv(signingKey);
}

}  // namespace

const std::string& project::pythonDeps() const {
    if (auto kept = fsys->pythonDeps.find(dir); kept != fsys->pythonDeps.end()) return kept->second;
    std::string requirements;
    std::set<std::string> seen;
    requirementsText(*this, "requirements.txt", 0, seen, requirements);
    std::string pyproject = core::join(pyprojectDependencies(read("pyproject.toml")), "\n");
    return fsys->pythonDeps[dir] = core::lower(requirements + pyproject + "\n" + std::string(withoutBOM(read("Pipfile"))));
}

void project::pythonEnv(std::string_view signingKey) {
    const envFile& example = envExample();
    const std::string& deps = pythonDeps();
    nameSet handled;

    bool psycopg = core::contains(deps, "psycopg");
    // With a PostgreSQL driver installed, the bound database wins over the example's SQLite file.
    std::string sqlite = psycopg ? "" : example.value("DATABASE_URL");
    if (!sqliteFile(sqlite, handled)) sqlite.clear();
    if (sqlite.empty() && (example.lists("DATABASE_URL") || psycopg)) {
        addService({.Type = "postgresql", .Binding = "db", .Reason = "PostgreSQL driver or DATABASE_URL"});
        addSecret({.Name = "DATABASE_URL", .Source = "binding", .Required = true, .Reason = "from the database binding"});
        handled.insert("DATABASE_URL");
    }
    otherDatabases(example, handled);
    bool celery = core::contains(deps, "celery");
    if (example.lists("REDIS_URL") || celery) {
        addService({.Type = "redis", .Binding = "cache", .Reason = "Redis/Celery"});
        addSecret({.Name = "REDIS_URL", .Source = "binding", .Required = true, .Reason = "from the Redis binding"});
        handled.insert("REDIS_URL");
    }
    // The settings name the variable they read; otherwise Django and Flask cannot start without
    // a key, and a FastAPI app only has one when it says so.
    if (!signingKey.empty()) {
        addSecret({.Name = std::string(signingKey),
                   .Source = "generate",
                   .Kind = "random_hex32",
                   .Required = true,
                   .Reason = "the framework's signing key"});
        handled.insert(std::string(signingKey));
    }
    for (auto* name : signingKeys) {
        if (!signingKey.empty()) break;
        bool implied = plan.Stack != "fastapi" && std::string_view(name) == "SECRET_KEY";
        if (!example.lists(name) && !implied) continue;
        addSecret({.Name = name, .Source = "generate", .Kind = "random_hex32", .Required = true, .Reason = "the framework's signing key"});
        handled.insert(name);
        break;
    }
    askSecrets(example, [&](std::string_view name) { return handled.count(name) > 0; });
    env("PYTHONUNBUFFERED", "1");
    if (!sqlite.empty()) env("DATABASE_URL", sqlite);
    if (celery)
        plan.Processes.push_back(
            {.Name = "worker", .Command = "celery -A " + pythonModule() + " worker -l info", .Reason = "Celery is installed"});
}

std::string project::pythonModule() const {
    for (auto& match : glob(*fsys, dir, "*/wsgi.py"))
        if (std::string name = core::baseName(core::dirName(match)); identifier(name)) return name;
    return "app";
}

std::string project::pythonApp(std::string_view marker) {
    if (auto found = assignedApp(*this, marker)) return *found;
    if (auto found = assignedAnywhere(*this, marker)) return *found;
    std::string_view kind = marker.substr(0, marker.size() - 1);
    warn("Keelpost could not find the " + std::string(kind) + " app object; it assumes main:app.");
    return "main:app";
}

std::string project::pythonDockerfile(const std::string& command, const std::string& packages) const {
    std::string install = !exists("requirements.txt") && exists("pyproject.toml") ? "pip install --no-cache-dir ."
                                                                                  : "pip install --no-cache-dir -r requirements.txt";
    if (!packages.empty() && !exists("requirements.txt") && !exists("pyproject.toml")) install = "pip install --no-cache-dir " + packages;
    return "# Generated by Keelpost for a Python app.\n"
           "FROM python:3.12-slim\n"
           "RUN apt-get update && apt-get install -y --no-install-recommends curl && rm -rf /var/lib/apt/lists/*\n"
           "WORKDIR /app\n"
           "COPY . .\n"
           "RUN " +
           install +
           "\n"
           "ENV PYTHONUNBUFFERED=1 PORT=8000\n"
           "EXPOSE 8000\n"
           "CMD [\"sh\", \"-c\", " +
           core::quote(command) + "]\n";
}

// The Django release a project made by startproject was made with, from the settings header.
std::string djangoRelease(const project& p, const std::string& settingsModule) {
    static const RE2 header(R"(startproject' using Django (\d+)\.(\d+))");
    std::string path = settingsModule;
    std::replace(path.begin(), path.end(), '.', '/');
    std::string major, minor;
    if (!RE2::PartialMatch(p.read(path + ".py"), header, &major, &minor)) return "";
    return major + "." + minor;
}

bool django(project& p) {
    if (!p.exists("manage.py")) return false;
    bool listed = core::contains(p.pythonDeps(), "django");
    // A project fresh from startproject lists no dependencies at all; its manage.py says Django.
    bool bare = !listed && !p.exists("requirements.txt") && !p.exists("pyproject.toml") && !p.exists("Pipfile") &&
                core::contains(p.read("manage.py"), "django.core.management");
    if (!listed && !bare) return false;

    djangoSettings settings = settingsOf(p);
    std::string settingsModule = settings.module;
    if (settingsModule.empty()) settingsModule = settingsDefault(p.read("manage.py"));
    if (settingsModule.empty()) settingsModule = p.pythonModule() + ".settings";
    recognised(p, "django", "high", "Django", signingKeyRead(p, settingsModule));

    std::string start = "python manage.py migrate --noinput && python manage.py collectstatic --noinput || true; "
                        "gunicorn " +
                        p.pythonModule() + ".wsgi:application --bind 0.0.0.0:8000";
    std::string packages;
    if (bare) {
        std::string release = djangoRelease(p, settingsModule);
        packages = (release.empty() ? "django" : "\"django==" + release + ".*\"") + " gunicorn";
        p.warn("There is no requirements file; the image installs only Django and gunicorn. List the app's "
               "packages in requirements.txt.");
    } else if (!core::contains(p.pythonDeps(), "gunicorn")) {
        p.warn("gunicorn is not in the requirements; add it (pip install gunicorn) to serve Django in production.");
    }
    p.env("DJANGO_ALLOWED_HOSTS", "*");
    // Migrations run through manage.py and the server through wsgi.py; both must load the
    // settings production uses, whatever their own default.
    if (settings.needsEnv) p.env("DJANGO_SETTINGS_MODULE", settings.module);
    p.plan.Commands["migrate"] = {.Command = "python manage.py migrate --noinput", .Description = "Run pending database migrations"};
    p.plan.Commands["check"] = {.Command = "python manage.py check --deploy", .Description = "Check the deployment settings"};
    p.dockerfile = p.pythonDockerfile(start, packages);
    return true;
}

bool fastapi(project& p) {
    if (!core::contains(p.pythonDeps(), "fastapi")) return false;
    recognised(p, "fastapi", "medium", "FastAPI");
    std::optional<std::string> target = assignedApp(p, "FastAPI(");
    if (!target) target = assignedAnywhere(p, "FastAPI(");
    if (!target)
        if (auto factory = factoryAnywhere(p, "FastAPI(")) target = "--factory " + *factory;
    if (!target) target = p.pythonApp("FastAPI(");
    p.dockerfile = p.pythonDockerfile("uvicorn " + *target + " --host 0.0.0.0 --port 8000");
    if (!bringsUvicorn(p.pythonDeps())) p.warn("uvicorn is not in the requirements; add it to serve FastAPI.");
    return true;
}

bool flask(project& p) {
    if (!core::contains(p.pythonDeps(), "flask")) return false;
    recognised(p, "flask", "medium", "Flask");
    // What the project names comes first; a factory only when no app object is assigned, and
    // the usual places before the rest of the sources.
    std::optional<std::string> target = flaskAppSetting(p);
    if (!target) target = assignedApp(p, "Flask(");
    if (!target) target = factoryApp(p);
    if (!target) target = assignedAnywhere(p, "Flask(");
    if (!target)
        if (auto factory = factoryAnywhere(p, "Flask(")) target = *factory + "()";
    if (!target) target = p.pythonApp("Flask(");
    // A call target holds parentheses, which the shell would read.
    std::string quoted = target->ends_with(")") ? "'" + *target + "'" : *target;
    p.dockerfile = p.pythonDockerfile("gunicorn " + quoted + " --bind 0.0.0.0:8000");
    if (!core::contains(p.pythonDeps(), "gunicorn")) p.warn("gunicorn is not in the requirements; add it to serve Flask in production.");
    return true;
}

}  // namespace detect
