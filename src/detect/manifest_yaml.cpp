// Writing "keelpost.yml". Its layout is fixed (4-space indentation, sequences of records indented
// under their key, the compose text as a literal block), so a small emitter for this one schema
// is simpler than bending a general one. Scalars follow the rules of a YAML 1.2 encoder: plain
// where the text reads back as the same text, quoted where it would read as another type or
// cannot be written plain.

#include <re2/re2.h>

#include <cstdint>

#include "core/text.hpp"
#include "detect/manifest.hpp"

namespace detect {
namespace {

// Longer implicit keys are not YAML; no command name comes near it.
constexpr size_t maxKey = 1024;

struct codePoint {
    char32_t c = 0;
    size_t width = 1;
};

// The text is valid UTF-8 here; a stray byte would be taken as itself.
codePoint decode(std::string_view s, size_t i) {
    char32_t c = 0;
    size_t n = core::decodeUtf8(s, i, c);
    if (n == 0) return {static_cast<unsigned char>(s[i]), 1};
    return {c, n};
}

bool isBreak(char32_t c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool isBlank(char32_t c) { return c == ' ' || c == '\t'; }

bool printable(char32_t c) {
    return c == '\n' || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Which styles can carry the text, as a YAML emitter works it out.
struct styles {
    bool plain = true;
    bool single = true;
    bool block = true;
};

styles analyse(std::string_view v) {
    styles ok;
    bool indicators = v.starts_with("---") || v.starts_with("...");
    bool leadingSpace = false, leadingBreak = false, trailingSpace = false, trailingBreak = false;
    bool breakSpace = false, spaceBreak = false, tabs = false, special = false, breaks = false;
    bool previousSpace = false, previousBreak = false, precededByWhitespace = true;
    for (size_t i = 0; i < v.size();) {
        codePoint cp = decode(v, i);
        char32_t c = cp.c;
        size_t next = i + cp.width;
        bool followedByWhitespace = next >= v.size() || isBlank(static_cast<unsigned char>(v[next])) || isBreak(decode(v, next).c);
        if (i == 0) {
            switch (c) {
            case '#':
            case ',':
            case '[':
            case ']':
            case '{':
            case '}':
            case '&':
            case '*':
            case '!':
            case '|':
            case '>':
            case '\'':
            case '"':
            case '%':
            case '@':
            case '`': indicators = true; break;
            case '?':
            case ':':
            case '-':
                if (followedByWhitespace) indicators = true;
                break;
            default: break;
            }
        } else if ((c == ':' && followedByWhitespace) || (c == '#' && precededByWhitespace)) {
            indicators = true;
        }
        if (c == '\t') tabs = true;
        // Unicode line and paragraph separators read as breaks in some YAML versions and not in
        // others; escaped, they read back the same everywhere.
        else if (!printable(c) || c == 0x85 || c == 0x2028 || c == 0x2029 || c == '\r') special = true;
        if (c == ' ') {
            if (i == 0) leadingSpace = true;
            if (next == v.size()) trailingSpace = true;
            if (previousBreak) breakSpace = true;
            previousSpace = true;
            previousBreak = false;
        } else if (isBreak(c)) {
            breaks = true;
            if (i == 0) leadingBreak = true;
            if (next == v.size()) trailingBreak = true;
            if (previousSpace) spaceBreak = true;
            previousSpace = false;
            previousBreak = true;
        } else {
            previousSpace = previousBreak = false;
        }
        precededByWhitespace = isBlank(c) || isBreak(c);
        i = next;
    }
    if (leadingSpace || leadingBreak || trailingSpace || trailingBreak || breakSpace || breaks || indicators) ok.plain = false;
    if (breakSpace || spaceBreak || tabs || special) ok.plain = ok.single = false;
    if (trailingSpace || spaceBreak || special) ok.block = false;
    return ok;
}

std::string withoutUnderscores(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

// True when a plain scalar with this text reads back as something other than a text: null,
// a boolean (YAML 1.1's words too, which older readers still take), a number, a date or a
// merge key.
bool readsAsOtherType(std::string_view s) {
    // clang-format off
    static const char* words[] = {
        "", "~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE",
        "y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF",
        ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", ".nan", ".NaN", ".NAN", "<<",
    };
    // clang-format on
    for (const char* w : words)
        if (s == w) return true;
    char first = s.front();
    if (!((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.')) return false;
    static const RE2 base60(R"([-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?)");
    static const RE2 date(R"([0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:(?:[Tt]|[ \t]+)[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}(?:\.[0-9]*)?)"
                          R"((?:[ \t]*(?:Z|[-+][0-9]{1,2}(?::?[0-9]{2})?))?)?)");
    static const RE2 integer(R"([-+]?(?:0[xX][0-9a-fA-F]+|0[oO][0-7]+|0[bB][01]+|[0-9]+))");
    static const RE2 decimal(R"([-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?)");
    std::string plain = withoutUnderscores(s);
    return RE2::FullMatch(s, base60) || RE2::FullMatch(s, date) || RE2::FullMatch(plain, integer) || RE2::FullMatch(plain, decimal);
}

std::string hex(char32_t c, int digits) {
    static const char* xd = "0123456789ABCDEF";
    std::string out;
    for (int k = digits - 1; k >= 0; --k) out += xd[(c >> (4 * k)) & 0xF];
    return out;
}

std::string doubleQuoted(std::string_view v) {
    std::string out = "\"";
    for (size_t i = 0; i < v.size();) {
        codePoint cp = decode(v, i);
        char32_t c = cp.c;
        bool escape = !printable(c) || c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029 || c == '"' || c == '\\';
        if (!escape) {
            out.append(v.substr(i, cp.width));
        } else {
            switch (c) {
            case 0: out += "\\0"; break;
            case 0x07: out += "\\a"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0B: out += "\\v"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            case 0x1B: out += "\\e"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x85: out += "\\N"; break;
            case 0x2028: out += "\\L"; break;
            case 0x2029: out += "\\P"; break;
            default:
                if (c <= 0xFF) out += "\\x" + hex(c, 2);
                else if (c <= 0xFFFF) out += "\\u" + hex(c, 4);
                else out += "\\U" + hex(c, 8);
            }
        }
        i += cp.width;
    }
    return out + "\"";
}

std::string singleQuoted(std::string_view v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// "|", the hints a reader needs, then the lines indented under the key; no final line feed.
std::string literal(std::string_view v, int indent) {
    std::string out = "|";
    // The first line's own indentation is content; a reader that had to guess the indentation
    // from a first line starting with a tab would refuse the tab.
    if (v.front() == ' ' || v.front() == '\t' || v.front() == '\n') out += '4';
    if (v.back() != '\n') out += '-';
    else if (v.size() == 1 || v[v.size() - 2] == '\n') out += '+';
    out += '\n';
    std::string pad(static_cast<size_t>(indent) + 4, ' ');
    bool lineStart = true;
    for (char c : v) {
        if (c == '\n') {
            out += '\n';
            lineStart = true;
            continue;
        }
        if (lineStart) out += pad;
        lineStart = false;
        out += c;
    }
    if (out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

std::string yamlScalar(std::string_view text, int indent, bool key) {
    // Bytes that are not UTF-8 cannot be a YAML text; they show as U+FFFD, as in the page.
    std::string v = core::validUtf8(text) ? std::string(text) : core::toValidUtf8(text);
    styles ok = analyse(v);
    if (!key && v.find('\n') != std::string::npos) return ok.block ? literal(v, indent) : doubleQuoted(v);
    if (v.empty() || v.find('\n') != std::string::npos || readsAsOtherType(v)) return doubleQuoted(v);
    if (ok.plain) return v;
    if (ok.single) return singleQuoted(v);
    return doubleQuoted(v);
}

core::Result<std::string> Manifest::Marshal() const {
    std::string out = "# How Keelpost runs this app. Commit this file: deployments use it.\n"
                      "# Secrets are listed by name only; their values live in Keelpost.\n"
                      "# The published port and the domain are set per server by Keelpost.\n";
    bool dash = false;  // the next key starts a sequence item
    auto lead = [&](int col) {
        if (!dash) return std::string(static_cast<size_t>(col), ' ');
        dash = false;
        return std::string(static_cast<size_t>(col - 2), ' ') + "- ";
    };
    auto text = [&](int col, const char* key, const std::string& value) { out += lead(col) + key + ": " + yamlScalar(value, col) + "\n"; };
    auto number = [&](int col, const char* key, int64_t value) { out += lead(col) + key + ": " + std::to_string(value) + "\n"; };
    auto open = [&](int col, const std::string& key) { out += lead(col) + key + ":\n"; };

    number(0, "version", Version);
    text(0, "path", Path);
    text(0, "stack", Stack);
    if (!Framework.empty()) text(0, "framework", Framework);
    open(0, "build");
    text(4, "context", Build.Context);
    text(4, "dockerfile", Build.Dockerfile);
    open(0, "web");
    text(4, "service", Web.Service);
    number(4, "port", Web.Port);
    text(4, "health_path", Web.HealthPath);
    if (Web.TimeoutSeconds != 0) number(4, "timeout_seconds", Web.TimeoutSeconds);
    if (!Profile.empty()) text(0, "profile", Profile);
    if (!Services.empty()) {
        open(0, "services");
        for (auto& s : Services) {
            dash = true;
            text(6, "type", s.Type);
            text(6, "binding", s.Binding);
            text(6, "reason", s.Reason);
        }
    }
    if (!Secrets.empty()) {
        open(0, "secrets");
        for (auto& s : Secrets) {
            dash = true;
            text(6, "name", s.Name);
            text(6, "source", s.Source);
            if (!s.Kind.empty()) text(6, "kind", s.Kind);
            out += lead(6) + "required: " + (s.Required ? "true" : "false") + "\n";
            if (!s.Reason.empty()) text(6, "reason", s.Reason);
        }
    }
    if (!Commands.empty()) {
        open(0, "commands");
        for (auto& [name, c] : Commands) {  // a std::map: names in byte order
            std::string key = yamlScalar(name, 4, true);
            if (key.size() > maxKey) return core::fail("command name too long for YAML (" + std::to_string(name.size()) + " bytes)");
            open(4, key);
            text(8, "command", c.Command);
            if (!c.Description.empty()) text(8, "description", c.Description);
            if (!c.Service.empty()) text(8, "service", c.Service);
        }
    }
    text(0, "compose", Compose);
    return out;
}

}  // namespace detect
