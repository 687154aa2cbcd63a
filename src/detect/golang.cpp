#include <algorithm>
#include <set>
#include <tuple>

#include "core/files.hpp"
#include "core/text.hpp"
#include "detect/patterns.hpp"
#include "detect/project.hpp"

namespace detect {
namespace {

// The Go sources of one folder (tests left out), read whole up to the read limit.
std::vector<std::string> goSources(const Tree& fsys, const std::string& folder) {
    std::vector<std::string> out;
    for (auto& e : fsys.list(folder)) {
        if (e.folder || !e.name.ends_with(".go") || e.name.ends_with("_test.go")) continue;
        out.push_back(fsys.read(core::joinPath(folder, e.name), readLimit).value_or(""));
    }
    return out;
}

bool mainPackage(const std::vector<std::string>& sources) {
    return std::ranges::any_of(sources, [](auto& s) { return RE2::PartialMatch(s, patterns::goMainPackage()); });
}

// A command that serves HTTP rather than a one-off tool or a worker.
bool listens(const std::vector<std::string>& sources) {
    return std::ranges::any_of(sources, [](auto& s) {
        return containsAny(s, {"\"net/http\"", "\"github.com/gin-gonic/gin", "\"github.com/labstack/echo", "\"github.com/gofiber/fiber",
                               "\"github.com/go-chi/chi", "\"github.com/gorilla/mux", "\"github.com/julienschmidt/httprouter"});
    });
}

struct command {
    std::string folder;  // relative to the tree root
    bool mainGo = false;
    bool serves = false;
};

// The commands under cmd/ of a module: folders with a main.go, or with any file of package main.
std::vector<command> commands(const Tree& fsys, const std::string& module) {
    std::vector<command> out;
    for (auto& e : fsys.list(core::joinPath(module, "cmd"))) {
        if (!e.folder) continue;
        std::string folder = core::joinPath(module, "cmd/" + e.name);
        bool mainGo = fsys.stat(core::joinPath(folder, "main.go")) != Tree::Kind::none;
        auto sources = goSources(fsys, folder);
        if (mainGo || mainPackage(sources)) out.push_back({folder, mainGo, listens(sources)});
    }
    return out;
}

// The module root of a command folder analysed on its own (module/cmd/name), or none.
std::optional<std::string> moduleOfCommand(const Tree& fsys, const std::string& dir) {
    std::string parent = core::dirName(dir);
    if (dir == "." || core::baseName(parent) != "cmd") return std::nullopt;
    std::string module = core::dirName(parent);
    if (fsys.read(core::joinPath(module, "go.mod"), readLimit).value_or("").empty()) return std::nullopt;
    return module;
}

}  // namespace

bool goApp(project& p) {
    const Tree& fsys = *p.fsys;
    std::string module = p.dir;
    std::string mod = p.read("go.mod");
    std::string target = ".";
    std::vector<std::string> others;
    // Sources that may name the data folders the program opens.
    std::vector<std::string> readers;
    if (mod.empty()) {
        // A command of a module chosen on its own still builds from the module root.
        auto root = moduleOfCommand(fsys, p.dir);
        if (!root) return false;
        readers = goSources(fsys, p.dir);
        if (fsys.stat(core::joinPath(p.dir, "main.go")) == Tree::Kind::none && !mainPackage(readers)) return false;
        module = *root;
        mod = fsys.read(core::joinPath(module, "go.mod"), readLimit).value_or("");
        target = "./" + (module == "." ? p.dir : p.dir.substr(module.size() + 1));
        p.context = module;
    } else if (readers = goSources(fsys, p.dir); !core::contains(p.read("main.go"), "package main") && !mainPackage(readers)) {
        auto found = commands(fsys, p.dir);
        if (found.empty()) return false;
        // A server first, then the old main.go convention, then name order.
        auto chosen = std::ranges::min_element(
            found, [](const command& a, const command& b) { return std::tuple(!a.serves, !a.mainGo) < std::tuple(!b.serves, !b.mainGo); });
        target = "./" + p.rel(chosen->folder);
        auto more = goSources(fsys, chosen->folder);
        readers.insert(readers.end(), more.begin(), more.end());
        for (auto& c : found)
            if (c.folder != chosen->folder) others.push_back(c.folder);
    }
    p.plan.Stack = "go";
    p.plan.Confidence = "medium";
    p.plan.Framework = "Go";
    p.port = 8080;
    p.env("PORT", "8080");
    for (auto& folder : others) p.plan.Candidates.push_back({folder, "go", "Go"});

    const envFile& example = p.envExample();
    nameSet handled;
    bool sqlite = p.sqliteFile(example.value("DATABASE_URL"), handled);
    if (!sqlite && example.lists("DATABASE_URL")) {
        p.addService({.Type = "postgresql", .Binding = "db", .Reason = "DATABASE_URL"});
        p.addSecret({.Name = "DATABASE_URL", .Source = "binding", .Required = true, .Reason = "from the database binding"});
    }
    handled.insert("DATABASE_URL");
    p.otherDatabases(example, handled);
    p.askSecrets(example, [&](std::string_view name) { return handled.count(name) > 0; });
    if (sqlite) p.env("DATABASE_URL", example.value("DATABASE_URL"));

    std::string version;
    if (!RE2::PartialMatch(mod, patterns::goVersion(), &version)) version = "1";
    p.warn("Go apps must listen on the port in $PORT (8080).");

    // Templates and assets opened at run time by a relative path must sit beside the binary's
    // working folder, which is "/" in the final image.
    std::string data;
    static const RE2 templates(R"re("(?:\./)?templates[/"])re"), statics(R"re("(?:\./)?static[/"])re");
    for (auto [name, named] : {std::pair<const char*, const RE2*>{"templates", &templates}, {"static", &statics}}) {
        if (fsys.stat(core::joinPath(module, name)) != Tree::Kind::folder) continue;
        if (std::ranges::any_of(readers, [&](auto& s) { return RE2::PartialMatch(s, *named); }))
            data += std::string("COPY --from=build /src/") + name + " /" + name + "\n";
    }

    p.dockerfile = "# Generated by Keelpost for a Go app.\n"
                   "FROM golang:" +
                   version +
                   "-alpine AS build\n"
                   "WORKDIR /src\n"
                   "COPY . .\n"
                   "RUN CGO_ENABLED=0 go build -trimpath -o /app " +
                   target +
                   "\n"
                   "\n"
                   "FROM alpine:3\n"
                   "RUN apk add --no-cache ca-certificates tzdata\n"
                   "COPY --from=build /app /app\n" +
                   data +
                   "ENV PORT=8080\n"
                   "EXPOSE 8080\n"
                   "CMD [\"/app\"]\n";
    return true;
}

}  // namespace detect
