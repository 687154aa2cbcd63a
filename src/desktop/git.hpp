#pragma once
// Git through the computer's own git command, never interactive.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"

namespace desktop {

struct GitInfo {
    bool Repo = false;
    std::string Branch;
    std::string Remote;
    std::string Commit;
    int Ahead = 0;
    int Behind = 0;
    std::optional<std::vector<std::string>> Changes;
};
void to_json(nlohmann::ordered_json& j, const GitInfo& g);

// Runs git with `args` in `folder`; Git may never ask for a password or pass phrase.
core::Output git(const std::string& folder, const std::vector<std::string>& args);

// Reads "%d\t%d" as Git's left-right count prints it; a missing number stays 0.
void parseAheadBehind(const std::string& text, int& ahead, int& behind);

}  // namespace desktop
