// Shared services (databases, caches) and the kinds the panel can start.

#include "router.hpp"

namespace panelsim {

void addServices(Router& r) {
    r.collection("/services", "services", "service");
    r.add("GET", "/service-types", [](Call& c) { return ok(listOf(c.state, "service_types")); });
}

}  // namespace panelsim
