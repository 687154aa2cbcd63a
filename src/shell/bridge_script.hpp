#pragma once
// The page-side half of the window transport, injected before any of the page's own scripts.

namespace shell {

extern const char kBridgeScript[];

}  // namespace shell
