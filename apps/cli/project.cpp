// keelpost project setup: the set-up wizard in the terminal, the same steps as the window's
// Deploy tab, with the answers read from standard input.

#include <unistd.h>

#include <iostream>
#include <string>

#include "commands.hpp"
#include "commands/setup.hpp"
#include "keelpost/client.hpp"
#include "panel_common.hpp"

namespace cli {
namespace {

constexpr const char* setupUsage =
    "usage: keelpost project setup [DIR] [--json] [--path P] [--name N] [--server S] [--env E] [--domain D] [--no-deploy] [--yes]\n";

// Output for a pipe or a file: the bold of the step headers is for terminals only.
class PlainWriter : public commands::Writer {
public:
    // Keeps a reference, so the stream must outlive the writer.
    explicit PlainWriter(std::ostream& out) : out_(out) {}
    // Drops the escape sequences that set text style: ESC, "[", digits or semicolons, then "m".
    // "\33[1mStep\33[0m" comes out as "Step". Each call is scanned on its own, so a sequence is
    // removed when it lies whole within one text.
    void Write(std::string_view text) override {
        std::string plain;
        plain.reserve(text.size());
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\33' && i + 1 < text.size() && text[i + 1] == '[') {
                size_t j = i + 2;
                while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) j++;
                if (j < text.size() && text[j] == 'm') {
                    // Leaves `i` on the "m"; the loop's own step then moves past it. A sequence
                    // with another ending is not skipped and is copied through like plain text.
                    i = j;
                    continue;
                }
            }
            plain += text[i];
        }
        // Flushed on each write so that a question is visible before the program waits for its
        // answer.
        out_ << plain << std::flush;
    }

private:
    std::ostream& out_;
};

commands::App::StdinFile standardInput() { return {STDIN_FILENO, isatty(STDIN_FILENO) == 1}; }

// Reads the options, loads the stored login, then fills in a `projectSetup` and runs it. Bad
// arguments return 2 and a missing login 1, both before the wizard starts; a failure inside the
// wizard gets its status from `exitCode`.
int setup(const Args& args, Streams& io) {
    commands::setupOptions opts;
    std::string dir;
    bool yes = false, asJSON = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        // optionValue moves `i` past a separate value itself. An option left without its value
        // matches nothing here and ends up in the "unexpected argument" branch.
        if (optionValue(args, i, "--path", opts.path) || optionValue(args, i, "--name", opts.name) ||
            optionValue(args, i, "--server", opts.server) || optionValue(args, i, "--env", opts.env) ||
            optionValue(args, i, "--domain", opts.domain))
            continue;
        if (a == "--no-deploy") opts.noDeploy = true;
        else if (a == "--json") asJSON = true;
        else if (a == "--yes" || a == "-y") yes = true;
        else if (a == "--help" || a == "-h") {
            io.out << setupUsage;
            return 0;
        } else if (a.starts_with("-") || !dir.empty()) {
            io.err << "keelpost project setup: unexpected argument " << a << "\n" << setupUsage;
            return 2;
        } else {
            dir = a;
        }
    }
    if (dir.empty()) dir = ".";

    auto client = keelpost::Saved(panelVersion, panelProgram);
    if (!client) {
        io.err << "keelpost: " << client.error().text() << "\n";
        return 1;
    }
    // With --json the questions and progress go to the error stream: the output is the result alone.
    std::ostream& talk = asJSON ? io.err : io.out;
    // Style is kept only when `talk` is the process's own stream and that stream is a terminal; a
    // caller's string stream compares unequal and gets plain text.
    bool terminal = &talk == (asJSON ? &std::cerr : &std::cout) && isatty(asJSON ? STDERR_FILENO : STDOUT_FILENO) == 1;
    commands::StreamWriter colour(talk);
    PlainWriter plain(talk);

    // Declared after the two writers, so it is destroyed before them and its `out` pointer never
    // dangles.
    commands::projectSetup ps;
    ps.app.HTTP = std::make_shared<const mcpserver::HTTPClient>(std::chrono::seconds(60));
    ps.app.Yes = yes;
    // Set only for the real standard input; a caller's own stream has nothing to do with that
    // descriptor.
    if (&io.in == &std::cin) ps.app.stdinFile = standardInput;
    ps.opts = opts;
    ps.dir = commands::absDir(dir);
    ps.in = &io.in;
    // The cast gives both branches a common type, since the two writer classes are not related to
    // each other directly.
    ps.out = terminal ? static_cast<commands::Writer*>(&colour) : &plain;
    ps.api = (*client)->api();
    auto result = ps.run();
    if (!result) {
        // Pushes out pending progress text before the error is written to the other stream.
        io.out << std::flush;
        io.err << result.error().text() << "\n";
        return commands::exitCode(result.error());
    }
    if (asJSON) {
        // The values come from `ps` after the run, not from the options as typed. "url" is built
        // from the first domain and is an empty string when there are none.
        nlohmann::ordered_json doc = {
            {"project", ps.project},
            {"environment", ps.env},
            {"server", commands::fieldText(ps.server, "name")},
            {"commit", ps.commit},
            {"uploaded", ps.upload},
            {"port", ps.port},
            {"domains", ps.domains},
            {"deployed", !ps.opts.noDeploy},
            {"url", ps.domains.empty() ? std::string() : "https://" + ps.domains.front()},
        };
        printJSON(io, doc);
    }
    return 0;
}

}  // namespace

// Drops the word "setup" and hands over the rest; anything else prints the usage and returns 2.
int project(const Args& args, Streams& io) {
    if (!args.empty() && args[0] == "setup") return setup(Args(args.begin() + 1, args.end()), io);
    io.err << (args.empty() ? std::string("keelpost project: name a subcommand\n")
                            : "keelpost project: unknown subcommand " + args[0] + "\n")
           << setupUsage;
    return 2;
}

}  // namespace cli
