/*
 * Draws bytes from the kernel's random generator and spells them as lower-case hex; neither public
 * function reports an error, because a failed draw ends the process.
 */
#include "core/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace core {
namespace {

void fillRandom(uint8_t* p, size_t n) {
    while (n > 0) {
        // May return fewer bytes than asked, so the loop moves on by what came until nothing is
        // left.
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without the kernel's generator we would hand out guessable keys; refuse to.
            std::abort();
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
}

std::string hex(const uint8_t* p, size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

}  // namespace

std::string uuid4() {
    uint8_t b[16];
    fillRandom(b, sizeof b);
    // Fixes the version and variant bits and keeps the rest random: 0xff becomes 0x4f here and
    // 0xbf in byte 8.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    std::string h = hex(b, sizeof b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string randomHex(size_t n) {
    std::vector<uint8_t> b(n);
    fillRandom(b.data(), n);
    return hex(b.data(), n);
}

}  // namespace core
