/*
 * Decodes, encodes, checks, repairs and trims UTF-8. decodeUtf8 is the strict core: the other
 * readers step through the text by the length it returns and treat 0 as a bad byte. Each decides
 * for itself what follows: validUtf8 fails, toValidUtf8 substitutes and trimSpace stops.
 */
#include "core/utf8.hpp"

namespace core {

// Returns the sequence length, 1 to 4, or 0 at the end of the text or on bad input; out is written
// only on success.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& out) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (i >= s.size()) return 0;
    unsigned char c = b(i);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    size_t n;
    char32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
        // min is the smallest code point that needs n bytes, used below to refuse longer spellings
        // than necessary.
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // C0 AF would yield 0x2F, below its minimum of 0x80. Surrogates and values past 0x10FFFF are
    // not characters either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return n;
}

// Expects a valid code point, as nothing is checked here. 0x20AC takes the three-byte branch and
// gives E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        char32_t r;
        size_t n = decodeUtf8(s, i, r);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string toValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t r;
        size_t n = decodeUtf8(s, i, r);
        if (n == 0) {
            // The bytes of U+FFFD, the replacement character, written once per bad byte; a
            // sequence cut off after two bytes yields two, so the result can outgrow the reserved
            // size.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool isSpaceRune(char32_t r) {
    switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
    }
}

// Returns a view into s, empty when the text is all white space.
std::string_view trimSpace(std::string_view s) {
    // ASCII bytes are the white space that matters most, told apart without decoding.
    auto asciiSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t start = 0;
    while (start < s.size()) {
        if (unsigned char c = static_cast<unsigned char>(s[start]); c < 0x80) {
            if (!asciiSpace(c)) break;
            ++start;
            continue;
        }
        char32_t r;
        size_t n = decodeUtf8(s, start, r);
        if (n == 0 || !isSpaceRune(r)) break;
        start += n;
    }
    size_t end = s.size();
    while (end > start) {
        if (unsigned char c = static_cast<unsigned char>(s[end - 1]); c < 0x80) {
            if (!asciiSpace(c)) break;
            --end;
            continue;
        }
        // Back to the first byte of the last sequence.
        size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
        char32_t r;
        size_t n = decodeUtf8(s, k, r);
        // The sequence must reach exactly to end, else the tail is malformed and stays. For "a"
        // and U+3000 (E3 80 80), k steps back from 3 to 1, n is 3, and end becomes 1.
        if (n != end - k || !isSpaceRune(r)) break;
        end = k;
    }
    return s.substr(start, end - start);
}

}  // namespace core
