#pragma once
// The one way this program starts other programs: an argument list, never a shell string.

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace core {

struct Command {
    std::string program;            // looked up on the search path when it has no "/"
    std::vector<std::string> args;  // not including the program itself
    std::string dir;                // working folder; empty keeps ours
    std::vector<std::string> env;   // "NAME=value" entries added last; they override inherited ones
};

struct Output {
    std::string text;            // standard output and error together, in the order written, trimmed
    std::string raw;             // the same untrimmed, where leading blanks carry meaning
    std::optional<Error> error;  // failure to start, a signal, or a non-zero exit (detail ExitStatus)
    bool ok() const { return !error; }
};

// Runs the command to its end with standard input closed.
Output run(const Command& cmd);

// Starts the command and returns at once; its output goes nowhere and it is reaped in the background.
Result<void> start(const Command& cmd);

// The environment a command would see: ours without the secrets this program reads from it
// (the panel and Cloudflare tokens), with `extra` overriding and appended at the end.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra);

// What Git runs with so that it never waits for a password nobody can type: no terminal
// prompt, SSH in batch mode with a bounded connect.
const std::vector<std::string>& gitEnv();

// The full path of a program on the search path, or empty.
std::string lookPath(const std::string& program);

}  // namespace core
