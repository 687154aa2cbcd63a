#pragma once
// The working state while one folder is analysed, and the operations every detector shares.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "detect/plan.hpp"
#include "detect/tree.hpp"

namespace detect {

// Files are read once each, never past this size.
inline constexpr size_t readLimit = 1 << 20;

// The part of a "package.json" the Node.js detectors look at.
struct packageJSON {
    std::string Name;
    std::map<std::string, std::string> Scripts;
    std::map<std::string, std::string> Dependencies;
    std::map<std::string, std::string> DevDependencies;
    std::string Main;

    bool has(const std::string& name) const;
    std::string version(const std::string& name) const;
    std::string script(const std::string& name) const;
};

// The part of a "composer.json" the Laravel detector looks at.
struct composerJSON {
    std::map<std::string, std::string> Require;
    std::map<std::string, std::string> RequireDev;
};

// The example environment: values by name, and names in order of first appearance.
struct envFile {
    std::map<std::string, std::string> values;
    std::vector<std::string> names;

    bool lists(const std::string& name) const { return values.count(name) > 0; }
    std::string value(const std::string& name) const;
};

struct project {
    const Tree* fsys = nullptr;
    std::string dir = ".";
    Plan plan;
    int64_t port = 0;
    std::string health = "/";
    std::string dockerfile;
    std::string profile;
    std::vector<std::string> envOrder;
    // The build context when it is not the analysed folder (a command of a Go module, an app of
    // a workspace): relative to the tree root.
    std::string context;
    // The root of the JavaScript workspace the folder is a package of; empty when it stands alone.
    std::string workspace;

    project(const Tree& tree, std::string folder);

    bool exists(std::string_view name) const;
    std::string read(std::string_view name) const;
    bool json(std::string_view name, packageJSON& into) const;
    bool json(std::string_view name, composerJSON& into) const;
    std::string rel(std::string_view path) const;
    void warn(std::string text);
    void env(const std::string& name, const std::string& value);
    bool hasService(std::string_view type) const;
    void addService(Service s);
    void addSecret(Secret s);

    // Environment, secrets and compose text.
    envFile envExample() const;
    void askSecrets(const envFile& example, const std::function<bool(const std::string&)>& handled);
    std::string compose(int64_t hostPort) const;

    // Node.js.
    std::string installCommand() const;
    std::string runScript(const std::string& name) const;
    void nodeEnv();
    bool bun() const;
    std::string nodeImage() const;
    std::string nodeRun(const std::string& file) const;  // runs a JavaScript file or folder
    std::string npx(const std::string& command) const;   // runs an installed package's command
    // In a workspace the image installs and builds at the root and runs the app in its folder.
    std::string buildScript() const;
    std::string appFolder() const;                         // the folder within the workspace; empty alone
    std::string inContext(const std::string& path) const;  // a path of the app, as the build context sees it
    bool hasLock(std::string_view name) const;             // the lockfile of the folder or of its workspace

    // Laravel.
    std::string dbConnection() const;
    std::vector<std::string> phpExtensions(const std::map<std::string, std::string>& require) const;

    // Python.
    std::string pythonDeps() const;
    // `signingKey`: the variable the app's settings read the key from, when they say.
    void pythonEnv(std::string_view signingKey = {});
    std::string pythonModule() const;
    std::string pythonApp(std::string_view marker);
    // `packages` are installed instead when the project has no requirements file or pyproject.toml.
    std::string pythonDockerfile(const std::string& command, const std::string& packages = "") const;
};

// Front-end asset step of an image built around another language.
struct nodeStep {
    std::string install;
    std::string build;
};

// Decodes JSON text into the record the way a lenient reader of the format would: unknown
// keys ignored, keys matched without regard to case, any mistyped known field a failure.
bool decodeJSON(std::string_view text, packageJSON& into);
bool decodeJSON(std::string_view text, composerJSON& into);

// The detectors; each answers whether it recognised the folder.
bool laravel(project& p);
bool nextjs(project& p);
bool astro(project& p);
bool svelteKit(project& p);
bool bundledSite(project& p);
bool nodeServer(project& p);
bool viteStatic(project& p);
bool django(project& p);
bool fastapi(project& p);
bool flask(project& p);
bool goApp(project& p);
bool plainStatic(project& p);

// Runs after the detectors: the project's own Dockerfile wins over a generated one.
void existingDockerfile(project& p);

std::optional<nodeStep> nodeBuild(const project& p);
// `workdir`: the app's folder inside a workspace, where it starts.
std::string nodeDockerfile(const std::string& install, const std::string& build, const std::string& start,
                           int64_t port, std::string_view image = "node:22-alpine", std::string_view workdir = "");
// The folders each workspace root declares as its packages, by root; none for a folder that
// declares no packages. Kept for one analysis, so that a repository of many apps is not
// listed again for each of them.
using workspaceMembers = std::map<std::string, std::optional<std::set<std::string>>>;
// The workspace whose package the folder is (root folder), or empty; and the folders a
// workspace root declares as its packages.
std::string workspaceRoot(const Tree& fsys, const std::string& dir, workspaceMembers& seen);
std::vector<std::string> workspaceFolders(const Tree& fsys, const std::string& root);
// `page` answers the paths of a single-page site; `image` runs its build.
std::string staticDockerfile(const std::string& install, const std::string& build, const std::string& dir,
                             bool spa, std::string_view page = "index.html", std::string_view image = "node:22-alpine");
// The dependencies `pip install .` installs, one requirement each, from a pyproject.toml text.
std::vector<std::string> pyprojectDependencies(std::string_view text);
std::string phpVersion(std::string_view constraint);
std::string laravelDockerfile(const std::string& php, const std::vector<std::string>& extensions,
                              const std::optional<nodeStep>& assets, const std::string& assetsDir = "public/build");
bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts);

// How a value is written in compose text: plain where YAML reads it back as the same text,
// double-quoted otherwise.
std::string yamlString(std::string_view value);

// True when the text reads without error as a 64-bit floating-point number.
bool parsesAsFloat(std::string_view s);

// White space trimmed at both ends, Unicode spaces included.
std::string_view trimSpace(std::string_view s);

// The text without one leading UTF-8 byte-order mark, which editors on Windows put before
// files that the tools of each language read without complaint.
std::string_view withoutBOM(std::string_view text);

}  // namespace detect
