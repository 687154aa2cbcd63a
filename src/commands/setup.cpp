// The wizard's driver: the step table, the run, and the small operations every step uses.

#include "commands/setup.hpp"

#include <re2/re2.h>

#include <ostream>
#include <sstream>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace commands {

core::Error exitError(int code, const core::Error& err) { return core::Error::around(err, ExitError{code}); }

core::Error exitError(int code, std::string text) { return exitError(code, core::Error(std::move(text))); }

int exitCode(const core::Error& err) {
    if (auto* e = err.detail<ExitError>()) return e->Code;
    return 1;
}

void StreamWriter::Write(std::string_view text) {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    out_.flush();
}

const std::vector<step>& steps() {
    // run() numbers and calls the entries by position, so their order is the order of work, and
    // run's default of 10 for `last` has to grow with the table.
    static const std::vector<step> table = {
        {"Analyze the project", &projectSetup::analyze},
        {"Check the Git repository", &projectSetup::git},
        {"Choose the server", &projectSetup::chooseServer},
        {"Project and environment", &projectSetup::projectAndEnv},
        {"Upload the project", &projectSetup::uploadSource},
        {"Databases and caches", &projectSetup::services},
        {"Secrets", &projectSetup::secrets},
        {"Deployment config", &projectSetup::config},
        {"Domain", &projectSetup::domain},
        {"Build and deploy", &projectSetup::deploy},
    };
    return table;
}

core::Result<void> RunProjectSetup(const SetupRun& run, const core::Context& ctx, const core::Context& waits) {
    // Terminal forms read from an empty source here, so an unset prompter means defaults.
    std::istringstream empty;
    // `ps` keeps plain pointers to `empty`, Out and UI, so these must outlive run(); the call
    // returning before `empty` goes out of scope ensures that for the stream.
    projectSetup ps;
    ps.app.HTTP = run.HTTP;
    // The empty text fills cloudflareTokenFile; the values are matched by position, so they follow
    // the field order of setupOptions.
    ps.opts = setupOptions{run.Name, run.Path, run.Server, run.Env, run.Domain, "", run.NoDeploy};
    ps.dir = run.Dir;
    ps.in = &empty;
    ps.out = run.Out;
    ps.api = run.API;
    ps.ui = run.UI;
    ps.ctx = ctx;
    ps.waits = waits;
    return ps.run();
}

core::Result<void> projectSetup::run(size_t last) {
    auto origin = gitRun({"remote", "get-url", "origin"});
    // Decided before the steps: a git failure and a blank origin both mean there is no remote to
    // build from, so the folder is uploaded.
    upload = !origin.ok() || core::trim(origin.text).empty();
    const auto& table = steps();
    // `last` is a count: 3 runs the entries at 0, 1 and 2, while the heading still shows the full
    // size, as in [3/10].
    for (size_t i = 0; i < table.size() && i < last; i++) {
        say("\n\33[1m[{}/{}] {}\33[0m\n", i + 1, table.size(), table[i].title);
        if (auto r = (this->*table[i].run)(); !r) return r;
    }
    return {};
}

core::Result<Value> projectSetup::callPanel(std::string_view method, const std::string& path, const Value& body) {
    if (!api) return core::fail("not connected to a panel");
    return api->Do(ctx.withTimeout(std::chrono::seconds(60)), method, path, {}, body);
}

core::Result<std::vector<Value>> projectSetup::list(const std::string& path) {
    auto v = callPanel("GET", path);
    if (!v) return std::unexpected(v.error());
    std::vector<Value> out;
    if (v->is_array())
        for (auto& e : *v)
            if (e.is_object()) out.push_back(e);
    return out;
}

std::string projectSetup::envPath() const { return "/projects/" + pathEscape(project) + "/environments/" + pathEscape(env); }

core::Output projectSetup::gitRun(const std::vector<std::string>& args) { return core::run({"git", args, dir, core::gitEnv()}); }

void projectSetup::write(std::string_view text) {
    if (out) out->Write(text);
}

core::Result<void> projectSetup::wait(std::chrono::milliseconds d) {
    // The steady clock keeps the end fixed when the system time is changed.
    auto until = std::chrono::steady_clock::now() + d;
    for (;;) {
        // Both contexts are checked before the time, so even a wait of zero reports an ended run;
        // when both have ended, ctx's error is the one returned.
        if (auto e = ctx.err()) return core::fail(*e);
        if (waits.err()) return core::fail("stopped while waiting");
        auto now = std::chrono::steady_clock::now();
        if (now >= until) return {};
        // Slices of at most 100 ms bound how late an ended context is noticed: 250 ms sleeps about
        // 100, 100 and 50.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(100)));
    }
}

std::string absDir(const std::string& dir) {
    auto abs = core::absPath(dir);
    return abs ? *abs : dir;
}

std::string slug(std::string_view text) {
    static const RE2 re(slugPattern);
    std::string s = core::lower(text);
    // "My App!" becomes "my-app-" here and "my-app" after trimming; "!!!" becomes "-" and ends as
    // "app". Dashes already in the text are not merged: "a--b" stays.
    RE2::GlobalReplace(&s, re, "-");
    size_t b = s.find_first_not_of('-');
    if (b == std::string::npos) return "app";
    size_t e = s.find_last_not_of('-');
    return s.substr(b, e - b + 1);
}

std::vector<std::string> strList(const Value& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    // Null elements stay as empty texts, so positions match the array's.
    for (auto& e : v) out.push_back(fieldText(e));
    return out;
}

std::string fieldText(const Value& v) {
    // A discarded value is what a parse without exceptions gives on failure; it reads as empty
    // too.
    if (v.is_null() || v.is_discarded()) return "";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number() || v.is_boolean()) {
        if (v.is_number()) return core::formatNumber(v.get<double>());
        return v.get<bool>() ? "true" : "false";
    }
    auto text = core::encodeJSON(v);
    return text ? *text : "";
}

std::string fieldText(const Value& v, std::string_view key) {
    if (!v.is_object()) return "";
    auto it = v.find(key);
    return it == v.end() ? "" : fieldText(*it);
}

std::string pathEscape(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // "." and ".." would be taken as steps up the path, not as names.
    bool dots = s == "." || s == "..";
    std::string out;
    // unsigned char matters: a byte above 127 taken as negative would index outside `hex`. "é" in
    // UTF-8 gives %C3%A9, and "a/b" gives a%2Fb, one segment.
    for (unsigned char c : s) {
        // ".." gives %2E%2E, while "v1.2" keeps its dot.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~' ||
                     c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@' || (c == '.' && !dots);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string firstN(const std::string& s, size_t n) { return s.substr(0, std::min(n, s.size())); }

}  // namespace commands
