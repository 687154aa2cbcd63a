// Who the token belongs to.

#include "router.hpp"

namespace panelsim {

void addMe(Router& r) {
    r.add("GET", "/me", [](Call& c) {
        json me = json::object();
        for (const char* key : {"actor", "organization", "scopes"})
            if (c.token->contains(key)) me[key] = (*c.token)[key];
        return ok(me);
    });
}

}  // namespace panelsim
