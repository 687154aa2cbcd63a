#pragma once
// The page's files as the shell serves them: a table of path, MIME type and bytes. The
// executable carries the built page; tests hand the shell a table of their own.

#include <span>
#include <string_view>

namespace shell {

struct Asset {
    std::string_view path;  // relative to the page's root, no leading slash: "index.html", "assets/x.js"
    std::string_view mime;  // without parameters: "text/javascript"
    std::string_view body;
};

using Assets = std::span<const Asset>;

// The page built into this program (a small stand-in page when it was built without one).
Assets embeddedAssets();

// The file for a request path: "/" and "" are "index.html"; a query or fragment is ignored.
const Asset* findAsset(Assets assets, std::string_view requestPath);

// Sent with every page file by both transports. Svelte sets inline styles, hence 'unsafe-inline'
// for styles only; scripts come from the page's own origin and nowhere else.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";

}  // namespace shell
