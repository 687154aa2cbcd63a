#pragma once
// Random identifiers for requests, idempotency keys and multipart boundaries.

#include <cstddef>
#include <string>

namespace core {

// A random (version 4) UUID in its 36-character lower-case form.
std::string uuid4();

// `n` random bytes written as 2*n lower-case hexadecimal digits.
std::string randomHex(size_t n);

}  // namespace core
