#include "detect/analyze.hpp"

namespace detect {

// Reading "keelpost.yml" arrives with the manifest itself; until then every project is detected.
core::Result<std::optional<Plan>> keelpostConfig(const Tree&, int64_t) { return std::optional<Plan>(); }

}  // namespace detect
