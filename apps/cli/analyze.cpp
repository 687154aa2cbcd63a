// keelpost analyze: what Keelpost recognises in a project folder and what it would write.

#include <charconv>
#include <nlohmann/json.hpp>
#include <ostream>

#include "commands.hpp"
#include "core/text.hpp"
#include "detect/manifest.hpp"
#include "projectfiles/projectfiles.hpp"

namespace cli {
namespace {

constexpr const char* usageLine = "usage: keelpost analyze [--json] [--port N] DIR [SUB]\n";

struct options {
    bool json = false;
    // Stays 0 when --port is not given, which is also the port that init passes to the same
    // Analyze call.
    int64_t port = 0;
    std::string dir;
    std::string sub;
};

// Parses the words after "analyze"; false with a message on a mistake.
bool parse(const Args& args, options& o, std::string& problem) {
    // Folders are gathered first and counted after the loop, so options may stand before, between
    // or after them.
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            o.json = true;
        } else if (a == "--port" || a.starts_with("--port=")) {
            std::string value;
            if (a == "--port") {
                if (i + 1 >= args.size()) {
                    problem = "--port needs a number";
                    return false;
                }
                // Stepping `i` here consumes the number, so the loop does not take it for a folder
                // on its next turn.
                value = args[++i];
            } else {
                // 7 is the length of "--port=", so "--port=8080" leaves "8080" and "--port="
                // leaves an empty text, which the number check refuses.
                value = a.substr(7);
            }
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.port);
            // from_chars stops at the first character that is not part of the number, so the end
            // has to be compared too: "80a" parses as 80 but stops before the "a". An empty value
            // fails through `ec`, "-1" and "70000" through the range.
            if (ec != std::errc() || end != value.data() + value.size() || o.port < 0 || o.port > 65535) {
                problem = "--port needs a port number, not " + core::quote(value);
                return false;
            }
        } else if (a.starts_with("-") && a != "-") {
            problem = "unknown option " + a;
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty() || positional.size() > 2) {
        problem = "give a project folder and, optionally, a sub-folder";
        return false;
    }
    o.dir = positional[0];
    if (positional.size() == 2) o.sub = positional[1];
    return true;
}

// Prints the plan for people to read. The first two lines are printed for any plan; a section
// whose list is empty leaves out its heading as well.
void report(std::ostream& out, const detect::Plan& plan) {
    // A plan without a framework is named by its stack, so the stack then shows twice on this
    // line.
    out << "App:        " << (plan.Framework.empty() ? plan.Stack : plan.Framework) << " (stack " << plan.Stack << ", confidence "
        << plan.Confidence << ") in " << plan.Path << "\n";
    out << "Summary:    " << plan.Summary << "\n";
    if (!plan.Services.empty()) {
        out << "Services:\n";
        for (auto& s : plan.Services) out << "  " << detect::serviceName(s.Type) << " as " << s.Binding << " (" << s.Reason << ")\n";
    }
    if (!plan.Processes.empty()) {
        out << "Processes:\n";
        for (auto& p : plan.Processes) {
            out << "  " << p.Name;
            if (!p.Command.empty()) out << ": " << p.Command;
            out << " (" << p.Reason << ")\n";
        }
    }
    if (!plan.Secrets.empty()) {
        out << "Secrets:\n";
        for (auto& s : plan.Secrets) {
            out << "  " << s.Name << ": " << s.Source;
            // Kind and Reason may be empty; the checks keep stray spaces and empty brackets out of
            // the line.
            if (!s.Kind.empty()) out << " " << s.Kind;
            out << (s.Required ? ", required" : ", optional");
            if (!s.Reason.empty()) out << " (" << s.Reason << ")";
            out << "\n";
        }
    }
    if (!plan.Warnings.empty()) {
        out << "Warnings:\n";
        for (auto& w : plan.Warnings) out << "  - " << w << "\n";
    }
    if (!plan.Candidates.empty()) {
        out << "Other apps:\n";
        for (auto& c : plan.Candidates) out << "  " << c.Path << ": " << (c.Framework.empty() ? c.Stack : c.Framework) << "\n";
    }
    if (!plan.Files.empty()) {
        out << "Would write:\n";
        // Just the path is shown; the prepared text is left out, and nothing is written to disk
        // here.
        for (auto& [path, text] : plan.Files) out << "  " << path << "\n";
    }
}

}  // namespace

// Returns 2 when the words cannot be parsed, 1 when the analysis fails and 0 once a plan is
// printed. Errors go to `io.err`, so with --json the output stream stays empty unless there is a
// document.
int analyze(const Args& args, Streams& io) {
    options o;
    std::string problem;
    if (!parse(args, o, problem)) {
        io.err << "keelpost analyze: " << problem << "\n" << usageLine;
        return 2;
    }
    auto plan = projectfiles::Analyze(o.dir, o.sub, o.port);
    if (!plan) {
        io.err << plan.error().text() << "\n";
        return 1;
    }
    if (o.json) {
        // The ordered type keeps keys as inserted: plan, keelpost_yml, has_manifest.
        nlohmann::ordered_json doc = nlohmann::ordered_json::object();
        doc["plan"] = *plan;
        // As the page gets it; a project that was not recognised has no manifest text.
        std::string manifest;
        // Both steps can come back empty-handed. Either way `manifest` stays an empty string and
        // the document is still printed, so keelpost_yml is present in it even without a manifest.
        if (auto m = detect::ManifestOf(*plan))
            if (auto text = m->Marshal()) manifest = std::move(*text);
        doc["keelpost_yml"] = manifest;
        doc["has_manifest"] = plan->Manifest.has_value();
        io.out << doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
        return 0;
    }
    report(io.out, *plan);
    return 0;
}

}  // namespace cli
