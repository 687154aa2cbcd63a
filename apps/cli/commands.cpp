#include "commands.hpp"

namespace cli {

int analyze(const Args& args, Streams& io);

const std::vector<CommandInfo>& commands() {
    static const std::vector<CommandInfo> table = {
        {"analyze", "analyze [--json] [--port N] DIR [SUB]", "show what Keelpost recognises in a project folder", analyze},
    };
    return table;
}

}  // namespace cli
