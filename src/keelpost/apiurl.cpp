// Turning what the user typed into the API base address. The parsing and writing follow the
// usual URL rules strictly, so that an address typed here and in the command-line tool ends
// up as the same stored text.

#include <string>
#include <string_view>

#include "core/url.hpp"
#include "core/utf8.hpp"
#include "keelpost/client.hpp"

namespace keelpost {

std::string trimSpace(std::string_view s) { return std::string(core::trimSpace(s)); }

std::string APIURL(std::string_view address) {
    std::string s = trimSpace(address);
    while (!s.empty() && s.back() == '/') s.pop_back();
    if (s.empty()) return "";
    if (s.find("://") == std::string::npos) s = "https://" + s;
    // Only absolute addresses with an authority are of use here; anything else is refused.
    auto u = core::parseURL(s);
    if (!u || !u->hasAuthority || u->host.empty()) return "";
    if (!u->path.ends_with("/api/v1")) {
        u->path = "/api/v1";
        u->rawPath = "/api/v1";
    }
    return u->text();
}

}  // namespace keelpost
