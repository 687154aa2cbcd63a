#pragma once
// The set-up wizard: ten steps that take one project folder to a running deployment on a
// server the panel manages. Each step reads what the earlier ones found, asks what it cannot
// decide, creates in the panel what is missing and reuses what exists, so running it again
// deploys a new version.

#include <fmt/format.h>
#include <chrono>
#include <cstdint>

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/process.hpp"
#include "detect/plan.hpp"
#include "mcpserver/api.hpp"
#include "mcpserver/http.hpp"

namespace commands {

using Value = mcpserver::Value;

// The detail of an error that carries the exit status for a command-line caller. The error's
// text is the wrapped error's text.
struct ExitError {
    int Code = 1;
};

// An error with `err`'s text that keeps `err` as its cause and carries the exit code.
core::Error exitError(int code, const core::Error& err);
core::Error exitError(int code, std::string text);
// The exit code of an error: its ExitError's code, else 1.
int exitCode(const core::Error& err);

// Answers the wizard's questions.
class SetupPrompter {
public:
    virtual ~SetupPrompter() = default;
    // The answer; the default when the answer is empty.
    virtual std::string Ask(const std::string& question, const std::string& def) = 0;
    // The index of the chosen option, 0-based and within the options.
    virtual int64_t Choose(const std::string& question, const std::vector<std::string>& options, int64_t def) = 0;
    virtual bool Confirm(const std::string& question, bool def) = 0;
    // The answer, not shown while typed; empty means none.
    virtual std::string Secret(const std::string& question) = 0;
};

// Receives all of the wizard's output text.
class Writer {
public:
    virtual ~Writer() = default;
    virtual void Write(std::string_view text) = 0;
};

// Output into a stream, flushed at once so that progress dots show as they come.
class StreamWriter : public Writer {
public:
    explicit StreamWriter(std::ostream& out) : out_(out) {}
    void Write(std::string_view text) override;

private:
    std::ostream& out_;
};

// One run as the desktop asks for it.
struct SetupRun {
    std::string Dir;     // the project folder
    std::string Name;    // project name in the panel; empty: ask
    std::string Path;    // sub-folder of the app; empty: the folder itself
    std::string Server;  // server name or id; empty: choose
    std::string Env;     // environment name; empty: ask
    std::string Domain;  // addresses of the app; empty: ask; "-": none
    bool NoDeploy = false;
    Writer* Out = nullptr;
    SetupPrompter* UI = nullptr;  // none: the terminal forms, reading from an empty source
    std::shared_ptr<const mcpserver::API> API;
    std::shared_ptr<const mcpserver::HTTPClient> HTTP;  // calls to outside services (Cloudflare)
};

// Runs the ten steps; no error when all of them succeeded. `ctx` ending stops the run's waits
// and panel calls (the program quitting), nothing else.
// `waits` ending ends the waits between polls.
core::Result<void> RunProjectSetup(const SetupRun& run, const core::Context& ctx = core::Context(),
                                   const core::Context& waits = core::Context());

// The command-line application as the wizard sees it.
struct App {
    std::shared_ptr<const mcpserver::HTTPClient> HTTP;
    bool Yes = false;  // every question takes its default
    // The process's standard input and whether it is a terminal; the file is -1 when there is
    // none to examine.
    struct StdinFile {
        int fd = -1;
        bool terminal = false;
    };
    StdinFile (*stdinFile)() = nullptr;
};

struct setupOptions {
    std::string name, path, server, env, domain;
    std::string cloudflareTokenFile;  // empty unless a command line names one
    bool noDeploy = false;
};

class projectSetup;

// One entry of the step table.
struct step {
    const char* title;
    core::Result<void> (projectSetup::*run)();
};
const std::vector<step>& steps();

// The working state of one run.
class projectSetup {
public:
    App app;
    setupOptions opts;
    std::string dir;
    std::istream* in = nullptr;  // the terminal forms read their answers here
    Writer* out = nullptr;
    std::shared_ptr<const mcpserver::API> api;
    SetupPrompter* ui = nullptr;
    // Ends waits and panel calls when the program quits under a run; not used to stop asking.
    core::Context ctx;
    // Ends the waits between polls (the user stopped the run), so that a build or deployment
    // that never finishes cannot hold the run forever; calls under way are left to finish.
    core::Context waits;

    bool upload = false;  // no usable origin remote: the folder goes up as a zip
    detect::Plan plan;
    std::string repo;                // origin's URL
    std::string commit;              // what the builder builds
    std::string project;             // project name in the panel
    std::string env;                 // environment name
    Value server = Value::object();  // the chosen server as the panel lists it
    bool edge = false;               // the server's agent has the proxy role
    int64_t port = 0;                // host port on 127.0.0.1 that the app is published on
    std::vector<std::string> domains;

    // Runs the steps in order, from the first to number `last`; the first error ends the run.
    core::Result<void> run(size_t last = 10);

    // The steps, in table order.
    core::Result<void> analyze();
    core::Result<void> git();
    core::Result<void> chooseServer();
    core::Result<void> projectAndEnv();
    core::Result<void> uploadSource();
    core::Result<void> services();
    core::Result<void> secrets();
    core::Result<void> config();
    core::Result<void> domain();
    core::Result<void> deploy();

    // Questions: to `ui` when set, else the terminal forms.
    std::string ask(const std::string& question, const std::string& def);
    bool confirm(const std::string& question, bool def);
    int64_t choose(const std::string& question, const std::vector<std::string>& options, int64_t def);
    std::string secret(const std::string& question);
    std::string line();

    // One panel call with its own 60 seconds; the answer's data.
    core::Result<Value> callPanel(std::string_view method, const std::string& path, const Value& body = nullptr);
    // GET of a list: the answer's elements that are objects, in order; any other answer is empty.
    core::Result<std::vector<Value>> list(const std::string& path);
    // "/projects/{project}/environments/{env}", both escaped as path segments.
    std::string envPath() const;
    // git with `args` in `dir`; output and error together.
    core::Output gitRun(const std::vector<std::string>& args);

    // Writes text to the output.
    void write(std::string_view text);
    template <class... A>
    void say(fmt::format_string<A...> f, A&&... a) {
        write(fmt::format(f, std::forward<A>(a)...));
    }
    // Sleeps; an error when the run's waits were ended meanwhile (then the poll gives up).
    core::Result<void> wait(std::chrono::milliseconds d);

    // Step 5's archive, kept here so the step and its tests share it.
    struct zipResult {
        std::string path;
        int64_t size = 0;
    };

private:
    core::Result<void> dns();
    std::string describeUpstream(const std::string& upstream);
    core::Result<void> followDeployment(const std::string& id);
    core::Result<void> waitService(const std::string& name);
};

// The absolute form of the folder; the folder unchanged when that fails.
std::string absDir(const std::string& dir);
// Lower case, runs of characters other than a-z, 0-9 and "-" made one "-", "-" trimmed at
// both ends; "app" when nothing is left.
std::string slug(std::string_view text);
// The elements of a JSON array in their text forms; anything else gives an empty list.
std::vector<std::string> strList(const Value& v);
// A value read from a panel answer as text: empty for absent or null, a string as it is, any
// other value in its default text form (8080, true).
std::string fieldText(const Value& v);
// `v[key]` as fieldText reads it, empty when `v` is no object or lacks the key.
std::string fieldText(const Value& v, std::string_view key);
// A text escaped as one URL path segment.
std::string pathEscape(std::string_view s);
// The first `n` bytes of a text.
std::string firstN(const std::string& s, size_t n);

// Service type to the short name of a shared instance; a type missing here cannot be provided.
const std::vector<std::pair<std::string, std::string>>& serviceShortNames();
std::string serviceShortName(const std::string& type);  // empty when not provided
// Folder names never put into an upload archive, at any depth.
const std::vector<std::string>& skipFolders();
extern const char* const publishedPortPattern;
extern const char* const domainNamePattern;
extern const char* const slugPattern;

// Packs `root` into a temporary zip for upload, leaving out dependency folders, tool caches
// and local environment files. Errors when more than 4 × `limit` bytes of files are taken or
// the archive exceeds `limit`; no temporary file is left behind on any error.
core::Result<projectSetup::zipResult> zipFolder(const std::string& root, int64_t limit);

// Added for the domain step (step_domain.cpp) and its tests: the address list of a text, lower
// case, cut at commas, blanks and semicolons, without a leading scheme or one trailing "/",
// each once in the order first given.
std::vector<std::string> splitHosts(std::string_view text);

}  // namespace commands
