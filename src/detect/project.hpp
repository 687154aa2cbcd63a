#pragma once
// The working state while one folder is analysed, and the operations every detector shares.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/utf8.hpp"
#include "detect/plan.hpp"
#include "detect/text_map.hpp"
#include "detect/tree.hpp"

namespace detect {

// Files are read once each, never past this size.
inline constexpr size_t readLimit = 1 << 20;

// The part of a "package.json" the Node.js detectors look at.
struct packageJSON {
    std::string Name;
    textMap Scripts;
    textMap Dependencies;
    textMap DevDependencies;
    std::string Main;
    // The package folders it declares as a workspace root: "workspaces" as a list, or that
    // object's "packages" list. Read from any whole JSON text, even one the record refuses.
    std::vector<std::string> Workspaces;

    bool has(const std::string& name) const;
    std::string version(const std::string& name) const;
    std::string script(const std::string& name) const;
};

// The part of a "composer.json" the Laravel detector looks at.
struct composerJSON {
    textMap Require;
    textMap RequireDev;
};

// The example environment: each name with its last value, in order of first appearance.
// Names and values are views of its own copy of the file's text; it moves but is not copied.
class envFile {
public:
    struct variable {
        std::string_view name, value;
    };

    envFile() = default;
    explicit envFile(std::string_view text);
    envFile(envFile&&) = default;
    envFile& operator=(envFile&&) = default;

    const std::vector<variable>& variables() const { return variables_; }
    bool lists(std::string_view name) const { return position(name) != npos; }
    std::string value(std::string_view name) const;

private:
    static constexpr size_t npos = static_cast<size_t>(-1);
    size_t position(std::string_view name) const;

    std::vector<char> text_;
    std::vector<variable> variables_;
    // Positions by name, only for a file too long to search name by name.
    std::unordered_map<std::string_view, uint32_t> index_;
};

// Variable names already taken care of.
using nameSet = std::set<std::string, std::less<>>;

// The folders each workspace root declares as its packages, by root; none for a folder that
// declares no packages.
using workspaceMembers = std::map<std::string, std::optional<std::set<std::string>>, std::less<>>;

// The tree as one analysis sees it: each path is read, listed and looked up at most once, a
// name that a folder's listing lacks is missing without asking again, and what every detector
// decodes (manifests, the example environment, the Python requirements) is decoded once. It
// lives for one analysis only, so a file is seen as it was when first read.
class analysisTree final : public Tree {
public:
    explicit analysisTree(const Tree& inner);
    Kind stat(std::string_view path) const override;
    std::optional<std::string> read(std::string_view path, size_t limit) const override;
    std::vector<Entry> list(std::string_view path) const override;
    // The listing kept, without a copy.
    const std::vector<Entry>& entries(std::string_view path) const;
    // The file's text up to readLimit, as kept, without a copy: valid until the same path is
    // read again with a larger limit. Empty when there is none.
    std::string_view text(std::string_view path) const;

    // The decoded file at the path; null when it is missing, empty or does not decode.
    const packageJSON* package(const std::string& path) const;
    const composerJSON* composer(const std::string& path) const;
    // The workspace patterns the package.json at the path declares, from the same decoding.
    const std::vector<std::string>& declaredWorkspaces(const std::string& path) const;

    // Per folder, filled by the code that computes them.
    mutable std::map<std::string, envFile, std::less<>> envs;
    mutable std::map<std::string, std::string, std::less<>> pythonDeps;
    // Per workspace root.
    mutable std::map<std::string, std::vector<std::string>, std::less<>> workspacePatterns;
    mutable workspaceMembers workspaces;

private:
    struct readEntry {
        size_t limit;
        std::optional<std::string> text;
    };
    // What was asked of the inner tree about one path, kept in one place so that a lookup
    // hashes the path once.
    struct pathInfo {
        std::optional<Kind> kind;
        std::optional<readEntry> read;
        // Empty while being listed, and for a folder that could not be listed.
        std::optional<std::vector<Entry>> entries;
    };
    // Paths of one tree share long prefixes, which ordered maps compare again at every level.
    struct pathHash {
        using is_transparent = void;
        size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
    };
    template <class T>
    using byPath = std::unordered_map<std::string, T, pathHash, std::equal_to<>>;

    // The entry of a clean path; null when it has none.
    pathInfo* info(std::string_view path) const;
    // A new entry for a clean path that has none. The path moves into the table and `clean`
    // is pointed at the kept copy.
    pathInfo& add(std::string_view& clean, std::optional<std::string>& cleaned) const;
    // What the listings and lookups already made say of the path, whose entry is `at` (null
    // when it has none); none when they do not tell.
    std::optional<Kind> known(std::string_view path, const pathInfo* at) const;
    // Whether a listing already made shows the path as a regular file itself, not a link.
    bool listedFile(std::string_view path) const;
    // The file at the path decoded as T, once; `ok` is false when it is missing, empty or does
    // not decode.
    template <class T>
    struct decodedFile {
        T record;
        bool ok = false;
    };
    template <class T>
    const decodedFile<T>& decoded(auto& kept, const std::string& path) const;

    // The kept reading of the path, read now when none kept answers for the limit; null for a
    // path outside the tree.
    const readEntry* kept(std::string_view path, size_t limit) const;

    const Tree& inner_;
    mutable byPath<pathInfo> paths_;
    mutable byPath<decodedFile<packageJSON>> packages_;
    mutable byPath<decodedFile<composerJSON>> composers_;
};

struct project {
    // Every read of the analysis goes through its tree.
    const analysisTree* fsys = nullptr;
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

    // A folder analysed on its own.
    project(const Tree& tree, std::string folder);
    // A folder of an analysis that looks at several, sharing what was read.
    project(std::shared_ptr<const analysisTree> files, std::string folder);

    bool exists(std::string_view name) const;
    std::string read(std::string_view name) const;
    // As read, without a copy (see analysisTree::text).
    std::string_view text(std::string_view name) const;
    // The folder's package.json and composer.json, decoded once per analysis; null when missing,
    // empty or not decoding.
    const packageJSON* package() const;
    const composerJSON* composer() const;
    std::string rel(std::string_view path) const;
    void warn(std::string text);
    void env(const std::string& name, const std::string& value);
    bool hasService(std::string_view type) const;
    void addService(Service s);
    void addSecret(Secret s);

    // Environment, secrets and compose text.
    const envFile& envExample() const;
    void askSecrets(const envFile& example, const std::function<bool(std::string_view)>& handled);
    // Databases named by the example environment; each name bound is added to `handled`.
    // A DATABASE_URL that names an SQLite file binds no service but draws a warning (true).
    bool sqliteFile(const std::string& databaseURL, nameSet& handled);
    void bindDatabase(const std::string& type, const std::string& name, nameSet& handled);
    // POSTGRES_URL and the names MongoDB URLs go by.
    void otherDatabases(const envFile& example, nameSet& handled);
    // The compose text, the app published on the host port when there is one; `portless`,
    // when given, gets the same text without publishing.
    std::string compose(int64_t hostPort, std::string* portless = nullptr) const;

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
    std::vector<std::string> phpExtensions(const textMap& require) const;

    // Python.
    const std::string& pythonDeps() const;
    // `signingKey`: the variable the app's settings read the key from, when they say.
    void pythonEnv(std::string_view signingKey = {});
    std::string pythonModule() const;
    std::string pythonApp(std::string_view marker);
    // `packages` are installed instead when the project has no requirements file or pyproject.toml.
    std::string pythonDockerfile(const std::string& command, const std::string& packages = "") const;

private:
    std::shared_ptr<const analysisTree> files_;
    // What hasLock found, for the folder it last looked in: the Node.js helpers ask about the
    // same few lockfiles many times over.
    mutable std::string locksIn_;
    mutable uint32_t locksAsked_ = 0, locksHeld_ = 0;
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
std::string nodeDockerfile(const std::string& install, const std::string& build, const std::string& start, int64_t port,
                           std::string_view image = "node:22-alpine", std::string_view workdir = "");
// The workspace whose package the folder is (root folder), or empty; and the folders a
// workspace root declares as its packages.
std::string workspaceRoot(const analysisTree& fsys, const std::string& dir);
std::vector<std::string> workspaceFolders(const analysisTree& fsys, const std::string& root);
// `page` answers the paths of a single-page site; `image` runs its build.
std::string staticDockerfile(const std::string& install, const std::string& build, const std::string& dir, bool spa,
                             std::string_view page = "index.html", std::string_view image = "node:22-alpine");
// The dependencies `pip install .` installs, one requirement each, from a pyproject.toml text.
std::vector<std::string> pyprojectDependencies(std::string_view text);
std::string phpVersion(std::string_view constraint);
std::string laravelDockerfile(const std::string& php, const std::vector<std::string>& extensions, const std::optional<nodeStep>& assets,
                              const std::string& assetsDir = "public/build");
bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts);

// How a value is written in compose text: plain where YAML reads it back as the same text,
// double-quoted otherwise.
std::string yamlString(std::string_view value);

// True when the text reads without error as a 64-bit floating-point number.
bool parsesAsFloat(std::string_view s);

using core::trimSpace;

// The text without one leading UTF-8 byte-order mark, which editors on Windows put before
// files that the tools of each language read without complaint.
std::string_view withoutBOM(std::string_view text);

}  // namespace detect
