// keelpost init: writes the files the analysis prepared into the project, keeping any the
// project already has.

#include <algorithm>
#include <ostream>

#include "commands.hpp"
#include "core/files.hpp"
#include "projectfiles/projectfiles.hpp"

namespace cli {

constexpr const char* usageLine = "usage: keelpost init [--json] DIR [SUB]\n";

int init(const Args& given, Streams& io) {
    // A copy, because taking the flag out changes the list. A repeated "--json" is still in it
    // afterwards and is refused below as an unknown option.
    Args args = given;
    bool asJSON = takeJSONFlag(args);
    for (auto& a : args) {
        // A lone "-" is let through as a folder name.
        if (a.starts_with("-") && a != "-") {
            io.err << "keelpost init: unknown option " << a << "\n" << usageLine;
            return 2;
        }
    }
    if (args.empty() || args.size() > 2) {
        io.err << "keelpost init: give a project folder and, optionally, a sub-folder\n" << usageLine;
        return 2;
    }
    const std::string& dir = args[0];
    auto plan = projectfiles::Analyze(dir, args.size() == 2 ? args[1] : "", 0);
    if (!plan) {
        io.err << plan.error().text() << "\n";
        return 1;
    }
    auto abs = core::absPath(dir);
    if (!abs) {
        io.err << abs.error().text() << "\n";
        return 1;
    }
    // The result carries its lists beside an optional error, so files dealt with before a failure
    // are still reported below.
    auto result = projectfiles::Write(*abs, *plan, false);
    // Both lists follow the names' order; merged, they tell each file's fate in that order.
    std::vector<std::pair<std::string, bool>> done;
    for (auto& name : result.written) done.emplace_back(name, true);
    for (auto& name : result.kept) done.emplace_back(name, false);
    // Pairs compare by name first. Written {Dockerfile, keelpost.yml} and kept {.dockerignore}
    // come out as .dockerignore, Dockerfile, keelpost.yml.
    std::sort(done.begin(), done.end());
    if (asJSON) {
        // Both arrays are created up front, so a reader finds "added" and "kept" even when one is
        // empty.
        nlohmann::ordered_json doc = {{"added", nlohmann::ordered_json::array()}, {"kept", nlohmann::ordered_json::array()}};
        for (auto& [name, added] : done) doc[added ? "added" : "kept"].push_back(name);
        if (result.error) doc["error"] = result.error->text();
        printJSON(io, doc);
    } else {
        for (auto& [name, added] : done) io.out << (added ? "added " : "kept your ") << name << "\n";
    }
    // With --json the error is in the document and here on the error stream too; the exit status
    // is 1 in both forms.
    if (result.error) {
        io.err << result.error->text() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace cli
