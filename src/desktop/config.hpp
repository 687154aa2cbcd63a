#pragma once
// The user's configuration: project folders, the clone folder and the transport that last
// worked per Git host. Loaded once at start, saved whole after every change.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace desktop {

struct config {
    // Null until the first folder is added; an empty list after the last one is removed.
    std::optional<std::vector<std::string>> Folders;
    std::string CloneDir;
    std::map<std::string, std::string> CloneVia;
};

// "<user config folder>/keelpost-desktop/config.json", or under "." when that folder is unknown.
std::string configPath();

// The file's text: keys in order, two-space indentation, no newline at the end.
std::string encodeConfig(const config& cfg);
// Reads what it can; text that is not JSON gives an empty record.
config decodeConfig(const std::string& text);

// Reads the file (a missing or broken file gives the defaults) and fills in the clone folder.
config loadConfig();

// Writes the file whole (folder 0700, file 0600).
core::Result<void> writeConfig(const config& cfg);

}  // namespace desktop
