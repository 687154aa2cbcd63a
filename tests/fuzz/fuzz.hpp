#pragma once
// What the fuzz targets share. A property that does not hold aborts with a message, so libFuzzer
// keeps the input as a crash like any other.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "\nproperty does not hold: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

inline std::string_view bytes(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// A first line of whole numbers separated by single blanks ("8080 3000\n") is taken off the
// input, so that seeds stay readable text; none when the first line is anything else.
template <size_t N>
std::optional<std::array<int64_t, N>> header(std::string_view& input) {
    size_t nl = input.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = input.substr(0, nl);
    std::array<int64_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
        size_t blank = i + 1 < N ? line.find(' ') : line.size();
        if (blank == std::string_view::npos || blank == 0 || blank > 6) return std::nullopt;
        auto [end, ec] = std::from_chars(line.data(), line.data() + blank, out[i]);
        if (ec != std::errc() || end != line.data() + blank) return std::nullopt;
        line.remove_prefix(i + 1 < N ? blank + 1 : blank);
    }
    input.remove_prefix(nl + 1);
    return out;
}

}  // namespace fuzz
