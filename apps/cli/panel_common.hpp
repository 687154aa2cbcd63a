#pragma once
// What the login, logout and status commands share.

namespace cli {

// How this tool names itself to the panel: "mcp/cli/0.1.0".
constexpr const char* panelProgram = "cli";
constexpr const char* panelVersion = KEELPOST_VERSION;

}  // namespace cli
