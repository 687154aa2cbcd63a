// Servers and the agents that run on them.

#include "router.hpp"

namespace panelsim {

void addServers(Router& r) {
    r.collection("/servers", "servers", "server");
    r.collection("/agents", "agents", "agent");
}

}  // namespace panelsim
