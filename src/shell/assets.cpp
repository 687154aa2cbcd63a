/*
 * Finds a page file by request path, ignoring query, fragment and leading slashes:
 * "/assets/x.js?v=1" finds "assets/x.js", and "/?a" finds "index.html".
 */
#include "shell/assets.hpp"

namespace shell {

const Asset* findAsset(Assets assets, std::string_view path) {
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    for (const Asset& a : assets)
        if (a.path == path) return &a;
    return nullptr;
}

}  // namespace shell
