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

// The extras asked for wherever the package is required as name[extra, ...] in the
// (lower-cased) dependency text.
std::set<std::string> extrasOf(const std::string& deps, std::string_view package) {
    RE2 requirement("(?:^|[^\\w.-])" + RE2::QuoteMeta(re2::StringPiece(package.data(), package.size())) +
                    "[ \\t]*\\[([^\\]\n]*)\\]");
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

// "app/main.py" is imported as "app.main".
std::string moduleOf(std::string_view file) {
    std::string module(file.substr(0, file.size() - 3));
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
        if (std::string name = core::baseName(core::dirName(match)); identifier(name))
            places.emplace_back(name, p.rel(match));
    for (auto& [module, file] : places) {
        std::string name;
        if (RE2::PartialMatch(p.read(file), flaskFactory(), &name)) return module + ":" + name + "()";
    }
    return std::nullopt;
}

// Python detectors all start the same way once they know the stack.
void recognised(project& p, const char* stack, const char* confidence, const char* framework) {
    p.plan.Stack = stack;
    p.plan.Confidence = confidence;
    p.plan.Framework = framework;
    p.port = 8000;
    p.pythonEnv();
}

}  // namespace

std::string project::pythonDeps() const {
    auto text = [&](const char* name) { return std::string(withoutBOM(read(name))); };
    return core::lower(text("requirements.txt") + "\n" + text("pyproject.toml") + "\n" + text("Pipfile"));
}

void project::pythonEnv() {
    envFile example = envExample();
    std::string deps = pythonDeps();
    std::set<std::string> handled;

    if (example.lists("DATABASE_URL") || core::contains(deps, "psycopg")) {
        addService({.Type = "postgresql", .Binding = "db", .Reason = "PostgreSQL driver or DATABASE_URL"});
        addSecret({.Name = "DATABASE_URL", .Source = "binding", .Required = true, .Reason = "from the database binding"});
        handled.insert("DATABASE_URL");
    }
    bool celery = core::contains(deps, "celery");
    if (example.lists("REDIS_URL") || celery) {
        addService({.Type = "redis", .Binding = "cache", .Reason = "Redis/Celery"});
        addSecret({.Name = "REDIS_URL", .Source = "binding", .Required = true, .Reason = "from the Redis binding"});
        handled.insert("REDIS_URL");
    }
    // Django and Flask cannot start without a key; a FastAPI app only has one when it says so.
    for (auto* name : signingKeys) {
        bool implied = plan.Stack != "fastapi" && std::string_view(name) == "SECRET_KEY";
        if (!example.lists(name) && !implied) continue;
        addSecret({.Name = name, .Source = "generate", .Kind = "random_hex32", .Required = true,
                   .Reason = "the framework's signing key"});
        handled.insert(name);
        break;
    }
    askSecrets(example, [&](const std::string& name) { return handled.count(name) > 0; });
    env("PYTHONUNBUFFERED", "1");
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
    std::string_view kind = marker.substr(0, marker.size() - 1);
    warn("Keelpost could not find the " + std::string(kind) + " app object; it assumes main:app.");
    return "main:app";
}

std::string project::pythonDockerfile(const std::string& command) const {
    std::string install = !exists("requirements.txt") && exists("pyproject.toml")
                              ? "pip install --no-cache-dir ."
                              : "pip install --no-cache-dir -r requirements.txt";
    return "# Generated by Keelpost for a Python app.\n"
           "FROM python:3.12-slim\n"
           "RUN apt-get update && apt-get install -y --no-install-recommends curl && rm -rf /var/lib/apt/lists/*\n"
           "WORKDIR /app\n"
           "COPY . .\n"
           "RUN " + install + "\n"
           "ENV PYTHONUNBUFFERED=1 PORT=8000\n"
           "EXPOSE 8000\n"
           "CMD [\"sh\", \"-c\", " + core::quote(command) + "]\n";
}

bool django(project& p) {
    if (!p.exists("manage.py") || !core::contains(p.pythonDeps(), "django")) return false;
    recognised(p, "django", "high", "Django");
    std::string start = "python manage.py migrate --noinput && python manage.py collectstatic --noinput || true; "
                        "gunicorn " + p.pythonModule() + ".wsgi:application --bind 0.0.0.0:8000";
    if (!core::contains(p.pythonDeps(), "gunicorn"))
        p.warn("gunicorn is not in the requirements; add it (pip install gunicorn) to serve Django in production.");
    p.env("DJANGO_ALLOWED_HOSTS", "*");
    p.plan.Commands["migrate"] = {.Command = "python manage.py migrate --noinput",
                                  .Description = "Run pending database migrations"};
    p.plan.Commands["check"] = {.Command = "python manage.py check --deploy",
                                .Description = "Check the deployment settings"};
    p.dockerfile = p.pythonDockerfile(start);
    return true;
}

bool fastapi(project& p) {
    if (!core::contains(p.pythonDeps(), "fastapi")) return false;
    recognised(p, "fastapi", "medium", "FastAPI");
    p.dockerfile = p.pythonDockerfile("uvicorn " + p.pythonApp("FastAPI(") + " --host 0.0.0.0 --port 8000");
    if (!bringsUvicorn(p.pythonDeps())) p.warn("uvicorn is not in the requirements; add it to serve FastAPI.");
    return true;
}

bool flask(project& p) {
    if (!core::contains(p.pythonDeps(), "flask")) return false;
    recognised(p, "flask", "medium", "Flask");
    // What the project names comes first; a factory only when no app object is assigned.
    std::optional<std::string> target = flaskAppSetting(p);
    if (!target) target = assignedApp(p, "Flask(");
    if (!target) target = factoryApp(p);
    if (!target) target = p.pythonApp("Flask(");
    // A call target holds parentheses, which the shell would read.
    std::string quoted = target->ends_with(")") ? "'" + *target + "'" : *target;
    p.dockerfile = p.pythonDockerfile("gunicorn " + quoted + " --bind 0.0.0.0:8000");
    if (!core::contains(p.pythonDeps(), "gunicorn"))
        p.warn("gunicorn is not in the requirements; add it to serve Flask in production.");
    return true;
}

}  // namespace detect
