#include "detect/patterns.hpp"

namespace detect::patterns {

const RE2& majorVersion() {
    static const RE2 re(R"(\d+)");
    return re;
}

const RE2& portFallback() {
    static const RE2 re(R"((?i)PORT\s*(?:\|\||\?\?|,)\s*['"]?(\d{2,5}))");
    return re;
}

const RE2& exposePort() {
    static const RE2 re(R"((?mi)^\s*EXPOSE\s+(\d+))");
    return re;
}

// PORT set by an ENV line, in either form ("ENV PORT=8080", "ENV PORT 8080") and among other
// variables of the same line.
const RE2& envPort() {
    static const RE2 re(R"((?mi)^\s*ENV\s+(?:[^\n]*\s)?PORT(?:=|\s+)["']?(\d{2,5})\b)");
    return re;
}

const RE2& goVersion() {
    static const RE2 re(R"((?m)^go (\d+\.\d+))");
    return re;
}

const RE2& goMainPackage() {
    static const RE2 re(R"((?m)^package\s+main\b)");
    return re;
}

}  // namespace detect::patterns
