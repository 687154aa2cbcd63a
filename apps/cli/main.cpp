/*
 * Turns the command line into one call of a command from the shared table and passes its return
 * value on as the exit status. Help and version requests are answered first, without running a
 * command; otherwise the first word is looked up and the remaining words go to the command it
 * names. Help that was asked for goes to standard output with status 0, while a missing or unknown
 * command is reported on standard error with status 2.
 */
#include <iostream>
#include <string>

#include "commands.hpp"

namespace {

constexpr const char* version = "0.1.0";

void usage(std::ostream& out) {
    out << "keelpost " << version << ": deploy your projects to your own servers.\n\n"
        << "Usage:\n  keelpost COMMAND [ARGUMENTS]\n\nCommands:\n";
    for (auto& c : cli::commands()) out << "  " << c.usage << "\n      " << c.summary << "\n";
    out << "\nOptions:\n  --help       show this help (keelpost help COMMAND, or COMMAND --help, for one command)\n"
        << "  --version    show the version\n"
        << "\nExit status:\n"
        << "  0  done\n"
        << "  1  failed (the panel refused or lacks what is needed, a step was declined, or another error)\n"
        << "  2  bad usage, or a folder or answer that cannot be used\n"
        << "  4  project setup: the server named is not an online worker\n"
        << "  5  project setup: the project or environment conflicts with what the panel has\n";
}

// The pointer refers to the static table and needs no freeing; null means there is no such
// command.
const cli::CommandInfo* find(const std::string& name) {
    for (auto& c : cli::commands())
        if (name == c.name) return &c;
    return nullptr;
}

void commandUsage(std::ostream& out, const cli::CommandInfo& c) { out << "Usage: keelpost " << c.usage << "\n\n" << c.summary << "\n"; }

}  // namespace

int main(int argc, char** argv) {
    cli::Args args(argv + 1, argv + argc);
    cli::Streams io{std::cin, std::cout, std::cerr};
    // Has to come before the general help check, which also matches "help" and would print the
    // full list instead. "help" alone, or with more than one word after it, falls through to that
    // list.
    if (args.size() == 2 && args[0] == "help") {
        const cli::CommandInfo* c = find(args[1]);
        if (!c) {
            std::cerr << "keelpost: unknown command " << args[1] << " (see keelpost --help)\n";
            return 2;
        }
        commandUsage(std::cout, *c);
        return 0;
    }
    // The empty test comes first because the other tests read args[0].
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        usage(args.empty() ? std::cerr : std::cout);
        return args.empty() ? 2 : 0;
    }
    if (args[0] == "--version" || args[0] == "version") {
        std::cout << "keelpost " << version << "\n";
        return 0;
    }
    if (const cli::CommandInfo* c = find(args[0])) {
        cli::Args rest(args.begin() + 1, args.end());
        // "project" has subcommands; its own help comes after the subcommand's name.
        if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
            commandUsage(std::cout, *c);
            return 0;
        }
        return c->run(rest, io);
    }
    std::cerr << "keelpost: unknown command " << args[0] << " (see keelpost --help)\n";
    return 2;
}
