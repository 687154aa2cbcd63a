#pragma once
// The commands of the keelpost tool. Each takes the words after its own name and returns
// the process exit status.

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cli {

struct Streams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

using Args = std::vector<std::string>;

struct CommandInfo {
    const char* name;
    const char* usage;    // "analyze [--json] [--port N] DIR [SUB]"
    const char* summary;  // one line for --help
    int (*run)(const Args& args, Streams& io);
};

// Reads an option's value given as "NAME VALUE" (moving `i` past it) or "NAME=VALUE"; false
// when args[i] is not that option.
bool optionValue(const Args& args, size_t& i, const std::string& name, std::string& out);

// Takes "--json" out of the arguments; true when it was there.
bool takeJSONFlag(Args& args);

// One JSON document on the output, as every --json command prints it.
void printJSON(Streams& io, const nlohmann::ordered_json& doc);

// The commands this build knows, in the order --help lists them.
const std::vector<CommandInfo>& commands();

}  // namespace cli
