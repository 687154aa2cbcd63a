#include <iostream>
#include <string>

#include "commands.hpp"

namespace {

constexpr const char* version = "0.1.0";

void usage(std::ostream& out) {
    out << "keelpost " << version << ": deploy your projects to your own servers.\n\n"
        << "Usage:\n  keelpost COMMAND [ARGUMENTS]\n\nCommands:\n";
    for (auto& c : cli::commands()) out << "  " << c.usage << "\n      " << c.summary << "\n";
    out << "\nOptions:\n  --help       show this help\n  --version    show the version\n";
}

}  // namespace

int main(int argc, char** argv) {
    cli::Args args(argv + 1, argv + argc);
    cli::Streams io{std::cin, std::cout, std::cerr};
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        usage(args.empty() ? std::cerr : std::cout);
        return args.empty() ? 2 : 0;
    }
    if (args[0] == "--version" || args[0] == "version") {
        std::cout << "keelpost " << version << "\n";
        return 0;
    }
    for (auto& c : cli::commands()) {
        if (args[0] == c.name) return c.run(cli::Args(args.begin() + 1, args.end()), io);
    }
    std::cerr << "keelpost: unknown command " << args[0] << " (see keelpost --help)\n";
    return 2;
}
