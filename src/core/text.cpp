/*
 * Trims, splits, joins, quotes and lower-cases byte strings that are expected to hold UTF-8 but
 * may not. quote and lower walk the text with decodeUtf8, whose result of 0 marks a bad byte to be
 * handled alone before decoding resumes at the next one. The trim functions return views into the
 * caller's text, which must outlive them.
 */
#include "core/text.hpp"

#include <glib.h>

#include <cstdint>

namespace core {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Printable as Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space; other spaces, controls, format characters and unassigned code points are not.
bool printable(char32_t r) {
    if (r < 0x80) return r >= 0x20 && r != 0x7F;
    switch (g_unichar_type(static_cast<gunichar>(r))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SPACE_SEPARATOR: return false;
    default: return true;
    }
}

const char* hexDigits = "0123456789abcdef";

}  // namespace

std::string_view trimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return s.substr(i);
}

std::string_view trimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && isSpace(s[n - 1])) --n;
    return s.substr(0, n);
}

std::string_view trim(std::string_view s) { return trimRight(trimLeft(s)); }

// "a::b" split at ":" gives "a", "" and "b": neighbouring separators leave an empty element
// between them.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        // An empty separator is found at every position and would never move start forward, so the
        // text is returned as one element.
        if (at == std::string_view::npos || sep.empty()) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, at - start));
        start = at + sep.size();
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        char32_t r;
        size_t n = decodeUtf8(s, i, r);
        // One bad byte is written and skipped, so a valid character right after it is still
        // recognised; byte 0xFF becomes \xff.
        if (n == 0) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            out += "\\x";
            out += hexDigits[c >> 4];
            out += hexDigits[c & 15];
            ++i;
            continue;
        }
        switch (r) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
            if (printable(r)) {
                out.append(s.substr(i, n));
            } else if (r < 0x80) {
                out += "\\x";
                out += hexDigits[r >> 4];
                out += hexDigits[r & 15];
            } else {
                int digits = r < 0x10000 ? 4 : 8;
                out += r < 0x10000 ? "\\u" : "\\U";
                for (int k = digits - 1; k >= 0; --k) out += hexDigits[(r >> (4 * k)) & 15];
            }
        }
        i += n;
    }
    out += '"';
    return out;
}

// Works in alternating steps: for "A", byte 0xFF, "B" it lowers "A", copies the byte, then lowers
// "B".
std::string lower(std::string_view s) {
    // Lower-case valid runs with GLib's Unicode tables and copy stray bytes through.
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        char32_t r;
        size_t n;
        while (j < s.size() && (n = decodeUtf8(s, j, r)) != 0) j += n;
        if (j > i) {
            // GLib returns a newly allocated string, which may differ in length from the input and
            // must be freed with g_free.
            gchar* low = g_utf8_strdown(s.data() + i, static_cast<gssize>(j - i));
            out += low;
            g_free(low);
        }
        // The run stopped before the end, so this byte does not decode; copying it also guarantees
        // progress when the run was empty.
        if (j < s.size()) out += s[j++];
        i = j;
    }
    return out;
}

}  // namespace core
