#pragma once
// Regular expressions compiled once and shared read-only by every analysis.

#include <re2/re2.h>

namespace detect::patterns {

const RE2& majorVersion();   // first run of digits of a version constraint
const RE2& portFallback();   // a port default beside PORT in server source
const RE2& exposePort();     // the first EXPOSE of a Dockerfile
const RE2& envPort();        // PORT set by an ENV line of a Dockerfile
const RE2& goVersion();      // the go line of go.mod
const RE2& goMainPackage();  // the package clause of a Go command

}  // namespace detect::patterns
