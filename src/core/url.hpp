#pragma once
// URLs read and written by the usual rules, strictly: what parses here and is written back
// with text() is the same address however the user spelled it.

#include <optional>
#include <string>
#include <string_view>

namespace core {

struct URL {
    std::string scheme;         // lower case
    std::string opaque;         // "scheme:opaque", with no authority and no path
    bool hasAuthority = false;  // "//" came after the scheme
    bool hasUser = false, hasPassword = false;
    std::string user, password;
    std::string host;           // decoded, with its port and an IPv6 address's brackets
    std::string path, rawPath;  // decoded, and as written
    bool forceQuery = false;    // a "?" with nothing after it
    std::string rawQuery;
    std::string fragment, rawFragment;

    // The address written back, each part escaped only where it must be.
    std::string text() const;
    // The host without its port or brackets.
    std::string hostname() const;
};

// An absolute address, or a reference relative to one; nothing when it does not parse.
std::optional<URL> parseURL(std::string_view raw);

}  // namespace core
