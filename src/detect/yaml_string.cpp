#include <locale.h>
#include <stdlib.h>

#include <cmath>

#include "core/text.hpp"
#include "detect/project.hpp"

namespace detect {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

size_t commonPrefixIgnoreCase(std::string_view s, std::string_view word) {
    size_t n = 0;
    while (n < s.size() && n < word.size() && lowerAscii(s[n]) == word[n]) ++n;
    return n;
}

// inf, infinity (with an optional sign) and nan, any letter case, and nothing after them.
bool special(std::string_view s) {
    if (s.empty()) return false;
    std::string_view body = s;
    if (s[0] == '+' || s[0] == '-') body = s.substr(1);
    if (!body.empty() && (body[0] == 'i' || body[0] == 'I')) {
        size_t n = commonPrefixIgnoreCase(body, "infinity");
        if (n > 3 && n < 8) n = 3;
        return (n == 3 || n == 8) && n == body.size();
    }
    if (body.data() == s.data() && (s[0] == 'n' || s[0] == 'N')) return commonPrefixIgnoreCase(s, "nan") == 3 && s.size() == 3;
    return false;
}

// Underscores may only separate digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
    char saw = '^';
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' && (lowerAscii(s[1]) == 'b' || lowerAscii(s[1]) == 'o' || lowerAscii(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = lowerAscii(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

// The syntax of a decimal or hexadecimal floating-point literal, whole text.
bool floatSyntax(std::string_view s, bool& underscores) {
    size_t i = 0;
    underscores = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool hex = false;
    char expChar = 'e';
    if (i + 2 < s.size() && s[i] == '0' && lowerAscii(s[i + 1]) == 'x') {
        hex = true;
        expChar = 'p';
        i += 2;
    }
    bool sawDot = false, sawDigits = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '_') {
            underscores = true;
            continue;
        }
        if (c == '.') {
            if (sawDot) break;
            sawDot = true;
            continue;
        }
        if ((c >= '0' && c <= '9') || (hex && lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f')) {
            sawDigits = true;
            continue;
        }
        break;
    }
    if (!sawDigits) return false;
    if (i < s.size() && lowerAscii(s[i]) == expChar) {
        ++i;
        if (i >= s.size()) return false;
        if (s[i] == '+' || s[i] == '-') ++i;
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i)
            if (s[i] == '_') underscores = true;
    } else if (hex) {
        return false;  // a hexadecimal float needs its binary exponent
    }
    return i == s.size();
}

// A line break or other control character written plain would end the value early and let the
// rest of the text become YAML of its own; YAML has no plain form for them at all. Beyond ASCII
// these are the C1 controls (NEL among them, a line break to YAML 1.1), the line and paragraph
// separators and the non-characters U+FFFE and U+FFFF, as their UTF-8 bytes.
bool unprintable(std::string_view v) {
    for (size_t i = 0; i < v.size(); ++i) {
        auto b = [&](size_t k) { return i + k < v.size() ? static_cast<unsigned char>(v[i + k]) : 0; };
        if (b(0) < 0x20 || b(0) == 0x7F) return true;
        if (b(0) == 0xC2 && b(1) >= 0x80 && b(1) <= 0x9F) return true;
        if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) == 0xA8 || b(2) == 0xA9)) return true;
        if (b(0) == 0xEF && b(1) == 0xBF && (b(2) == 0xBE || b(2) == 0xBF)) return true;
    }
    return false;
}

bool needsQuotes(std::string_view v) {
    if (v.empty()) return true;
    if (v.find_first_of(":#{}[],&*!|>'\"%@`") != std::string_view::npos) return true;
    if (trimSpace(v).size() != v.size()) return true;
    if (unprintable(v)) return true;
    // "- x" and "? x" start a list entry or a complex key, not a text.
    if ((v[0] == '-' || v[0] == '?') && (v.size() == 1 || v[1] == ' ' || v[1] == '\t')) return true;
    // The reserved words are ASCII, and no other character lower-cases into their letters.
    for (std::string_view word : {"true", "false", "yes", "no", "on", "off", "null", "~"}) {
        if (v.size() != word.size()) continue;
        bool same = true;
        for (size_t i = 0; i < v.size() && same; ++i) same = lowerAscii(v[i]) == word[i];
        if (same) return true;
    }
    return false;
}

}  // namespace

bool parsesAsFloat(std::string_view s) {
    if (special(s)) return true;
    bool underscores = false;
    if (!floatSyntax(s, underscores)) return false;
    if (underscores && !underscoreOK(s)) return false;
    std::string digits;
    for (char c : s)
        if (c != '_') digits += c;
    // Overflow to infinity is a range error; underflow to zero is not. The C locale keeps
    // "." the decimal point whatever the desktop's locale says.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    return !std::isinf(strtod_l(digits.c_str(), nullptr, cLocale));
}

std::string yamlString(std::string_view value) {
    if (needsQuotes(value)) {
        if (value.size() >= 3 && value.starts_with("${") && value.ends_with("}")) {
            std::string_view inner = value.substr(2, value.size() - 3);
            // Plain only where nothing inside can end the value early: a line break or other
            // control character, or a number sign that would start a comment.
            if (inner.find_first_of("{}:#") == std::string_view::npos && !unprintable(inner)) return std::string(value);
        }
        return core::quote(value);
    }
    if (parsesAsFloat(value)) return core::quote(value);
    return std::string(value);
}

}  // namespace detect
