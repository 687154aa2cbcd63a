// The private network between servers.

#include "router.hpp"

namespace panelsim {

void addNetwork(Router& r) {
    r.add("GET", "/network/nodes", [](Call& c) { return ok(listOf(c.state, "nodes")); });
}

}  // namespace panelsim
