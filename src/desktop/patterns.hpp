#pragma once
// Text patterns compiled once at start.

#include <re2/re2.h>

namespace desktop {

extern const RE2 folderNameRe;  // a clone folder name
extern const RE2 gitAuthRe;     // Git output that means a missing or refused login
extern const RE2 ansiRe;        // terminal colour codes

}  // namespace desktop
