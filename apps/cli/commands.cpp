#include "commands.hpp"

namespace cli {

const std::vector<CommandInfo>& commands() {
    static const std::vector<CommandInfo> table = {};
    return table;
}

}  // namespace cli
