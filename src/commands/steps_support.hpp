#pragma once
// The small pure helpers of the services, config and deploy steps, here so tests can reach
// them.

#include <string>
#include <vector>

#include "commands/setup.hpp"

namespace commands {

// `base`, or the first of base-2, base-3, … that no service in the list is named.
std::string freeServiceName(const std::string& base, const std::vector<Value>& services);

// The host and repository path of a Git remote, in scp form (git@host:path) or as a URL; both
// empty when the text is neither.
struct RepoParts {
    std::string host, path;
    bool operator==(const RepoParts&) const = default;
};
RepoParts repoParts(const std::string& url);

// Where to add a read-only deploy key for the remote, as one sentence.
std::string deployKeyHelp(const std::string& url);

}  // namespace commands
