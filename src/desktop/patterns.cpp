/*
 * Defines the shared RE2 patterns as globals built during static initialisation, so other globals'
 * initialisers must not rely on them.
 */
#include "desktop/patterns.hpp"

namespace desktop {

const RE2 folderNameRe("^[A-Za-z0-9._-]+$");
const RE2 gitAuthRe("(?i)could not read Username|Authentication failed|Permission denied|could not read from remote|access "
                    "denied|HTTP Basic|403|401|terminal prompts disabled|Host key verification failed");
const RE2 ansiRe("\\x1b\\[[0-9;]*m");

}  // namespace desktop
