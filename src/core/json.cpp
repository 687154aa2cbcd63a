#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/utf8.hpp"

namespace core {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void writeString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        uint8_t c = static_cast<uint8_t>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    out += "\\u00";
                    out += hexDigits[c >> 4];
                    out += hexDigits[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
            }
            i++;
            continue;
        }
        char32_t cp = 0;
        size_t n = decodeUtf8(s, i, cp);
        // A byte that doesn't decode is replaced alone and the scan goes on at the next one, so
        // valid text after it is kept.
        if (n == 0) {
            out += "\\ufffd";
            i++;
        } else if (cp == 0x2028 || cp == 0x2029) {
            out += cp == 0x2028 ? "\\u2028" : "\\u2029";
            i += n;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    out += '"';
}

std::string shortest(double v, std::chars_format f) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, f);
    return std::string(buf, r.ptr);
}

Result<void> writeDouble(std::string& out, double v) {
    if (!std::isfinite(v)) return fail("json: unsupported value: " + formatNumber(v));
    double a = std::fabs(v);
    // Plain digits are used from 1e-6 up to but not including 1e21, and an exponent outside that
    // range. Zero is excluded because it would otherwise count as too small.
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        std::string t = shortest(v, std::chars_format::scientific);
        size_t n = t.size();
        // to_chars writes at least two exponent digits. In "1e-07" the size is 5, so the zero at
        // index 3 goes; "1e-10" has no zero there and stays.
        if (n >= 4 && t[n - 4] == 'e' && t[n - 3] == '-' && t[n - 2] == '0') t.erase(n - 2, 1);  // e-07 → e-7
        out += t;
    } else {
        out += shortest(v, std::chars_format::fixed);
    }
    return {};
}

template <class J>
Result<void> write(std::string& out, const J& v, int indent, int depth) {
    // A negative indent means compact output. Otherwise, with an indent of 2, the elements of the
    // outermost array get 2 blanks and its closing bracket, written at depth 0, gets none.
    auto newline = [&](int d) {
        if (indent < 0) return;
        out += '\n';
        out.append(static_cast<size_t>(indent * d), ' ');
    };
    switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "null"; return {};
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return {};
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<int64_t>()); return {};
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<uint64_t>()); return {};
    case nlohmann::json::value_t::number_float: return writeDouble(out, v.template get<double>());
    case nlohmann::json::value_t::string: writeString(out, v.template get_ref<const std::string&>()); return {};
    case nlohmann::json::value_t::binary: return fail("json: unsupported type: binary");
    case nlohmann::json::value_t::array: {
        // Returns early so that an indented empty array stays "[]" rather than being split over
        // two lines.
        if (v.empty()) {
            out += "[]";
            return {};
        }
        out += '[';
        bool first = true;
        for (auto& e : v) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            if (auto r = write(out, e, indent, depth + 1); !r) return r;
        }
        newline(depth);
        out += ']';
        return {};
    }
    case nlohmann::json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            return {};
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            writeString(out, it.key());
            out += indent < 0 ? ":" : ": ";
            if (auto r = write(out, it.value(), indent, depth + 1); !r) return r;
        }
        newline(depth);
        out += '}';
        return {};
    }
    }
    return {};
}

// Reading and writing a value walk it recursively, so deeper nesting is refused: a panel answer
// of a few hundred kilobytes of brackets overflowed the stack.
constexpr int maxDepth = 10000;

// Whether the brackets outside strings nest deeper than maxDepth; exact for JSON text.
bool tooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // Skips the escaped character, so that \" doesn't end the string and brackets after it
            // aren't counted by mistake.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The 10000th open bracket still passes; the 10001st ends the scan.
            if (++depth > maxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

void toDoubles(nlohmann::json& v) {
    // Unsigned is tested first because is_number_integer() is true for it as well, and reading it
    // as int64_t would turn values above the signed range negative. Whole numbers beyond 2^53 may
    // be rounded.
    if (v.is_number_unsigned()) v = static_cast<double>(v.get<uint64_t>());
    else if (v.is_number_integer()) v = static_cast<double>(v.get<int64_t>());
    else if (v.is_structured())
        for (auto& e : v) toDoubles(e);
}

}  // namespace

Result<std::string> encodeJSON(const nlohmann::json& v) {
    std::string out;
    if (auto r = write(out, v, -1, 0); !r) return std::unexpected(r.error());
    return out;
}

Result<std::string> encodeJSON(const nlohmann::ordered_json& v) {
    std::string out;
    if (auto r = write(out, v, -1, 0); !r) return std::unexpected(r.error());
    return out;
}

Result<std::string> encodeJSONIndent(const nlohmann::ordered_json& v, int indent) {
    std::string out;
    if (auto r = write(out, v, indent, 0); !r) return std::unexpected(r.error());
    return out;
}

std::optional<nlohmann::json> decodeJSON(std::string_view text) {
    if (tooDeep(text)) return std::nullopt;
    // With exceptions turned off, bad text yields a discarded value, which becomes nothing below.
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    toDoubles(v);
    return v;
}

std::string formatNumber(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    std::string sci = shortest(v, std::chars_format::scientific);
    // The exponent of the shortest form picks the style: 123456 has 5 and is written in full,
    // 1000000 has 6 and stays "1e+06"; 0.0001 has -4 and is still written in full.
    int exp = std::stoi(sci.substr(sci.find('e') + 1));
    if (exp < -4 || exp >= 6) return sci;
    return shortest(v, std::chars_format::fixed);
}

std::string scalarText(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_float()) return formatNumber(v.get<double>());
    // Whole-number types don't come out of decodeJSON; they occur in values built otherwise and
    // are written with all their digits. Unsigned again goes first.
    if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    return {};
}

}  // namespace core
