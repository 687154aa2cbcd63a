#pragma once
// Cloning a repository of the user's Git accounts with whatever Git login the computer already has.

#include <nlohmann/json.hpp>

#include <string>

namespace desktop {

struct CloneResult {
    std::string Path;
    std::string Via;  // "https" or "ssh"
};
void to_json(nlohmann::ordered_json& j, const CloneResult& r);

// The host (with its port, if the address names one) under which the working transport is
// remembered; "the Git host" when neither address tells.
std::string gitHost(const std::string& https, const std::string& ssh);

// Where the user adds an SSH key for `host`, as it reads inside the no-login message.
std::string sshKeysPage(const std::string& host);

}  // namespace desktop
