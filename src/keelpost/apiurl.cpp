// Turning what the user typed into the API base address. The parsing and writing follow the
// usual URL rules strictly, so that an address typed here and in the command-line tool ends
// up as the same stored text.

#include <optional>
#include <string>
#include <string_view>

#include "keelpost/client.hpp"

namespace keelpost {
namespace {

enum class Mode { Path, Host, Zone, UserPassword, Fragment };

bool alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int unhex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool shouldEscape(unsigned char c, Mode mode) {
    if (alnum(c)) return false;
    if (mode == Mode::Host || mode == Mode::Zone) {
        switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
        case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
            return false;
        }
    }
    switch (c) {
    case '-': case '_': case '.': case '~':
        return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
        switch (mode) {
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::Path: return c == '?';
        case Mode::Fragment: return false;
        default: break;
        }
    }
    if (mode == Mode::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
    return true;
}

std::optional<std::string> unescape(std::string_view s, Mode mode) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
            unsigned char v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
            if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") return std::nullopt;
            if (mode == Mode::Zone && s.substr(i, 3) != "%25" && v != ' ' && shouldEscape(v, Mode::Host))
                return std::nullopt;
            out += static_cast<char>(v);
            i += 2;
            continue;
        }
        if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && shouldEscape(c, mode)) return std::nullopt;
        out += static_cast<char>(c);
    }
    return out;
}

std::string escape(std::string_view s, Mode mode) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (shouldEscape(c, mode)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool validEncoded(std::string_view s, Mode mode) {
    for (unsigned char c : s) {
        switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
        case ';': case '=': case ':': case '@': case '[': case ']': case '%':
            continue;
        default:
            if (shouldEscape(c, mode)) return false;
        }
    }
    return true;
}

// The written form of a component: its raw text when that is a valid spelling of the
// decoded value, else the decoded value escaped afresh.
std::string escaped(const std::string& raw, const std::string& decoded, Mode mode) {
    if (validEncoded(raw, mode)) {
        if (auto u = unescape(raw, mode); u && *u == decoded) return raw;
    }
    return escape(decoded, mode);
}

bool validOptionalPort(std::string_view port) {
    if (port.empty()) return true;
    if (port[0] != ':') return false;
    for (char c : port.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::string> parseHost(std::string_view host) {
    if (host.starts_with("[")) {
        size_t i = host.rfind(']');
        if (i == std::string_view::npos) return std::nullopt;
        if (!validOptionalPort(host.substr(i + 1))) return std::nullopt;
        size_t zone = host.substr(0, i).find("%25");
        if (zone != std::string_view::npos) {
            auto a = unescape(host.substr(0, zone), Mode::Host);
            auto b = unescape(host.substr(zone, i - zone), Mode::Zone);
            auto c = unescape(host.substr(i), Mode::Host);
            if (!a || !b || !c) return std::nullopt;
            return *a + *b + *c;
        }
    } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
        if (!validOptionalPort(host.substr(i))) return std::nullopt;
    }
    return unescape(host, Mode::Host);
}

bool validUserinfo(std::string_view s) {
    for (unsigned char c : s) {
        if (alnum(c)) continue;
        switch (c) {
        case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
        case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
            continue;
        default:
            return false;
        }
    }
    return true;
}

struct URL {
    std::string scheme;
    bool hasUser = false, hasPassword = false;
    std::string user, password;
    std::string host;
    std::string path, rawPath;
    bool forceQuery = false;
    std::string rawQuery;
    std::string fragment, rawFragment;

    std::string text() const {
        std::string out = scheme.empty() ? "//" : scheme + "://";
        if (hasUser) {
            out += escape(user, Mode::UserPassword);
            if (hasPassword) out += ":" + escape(password, Mode::UserPassword);
            out += "@";
        }
        out += escape(host, Mode::Host);
        out += escaped(rawPath, path, Mode::Path);
        if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
        if (!fragment.empty()) out += "#" + escaped(rawFragment, fragment, Mode::Fragment);
        return out;
    }
};

// Only absolute addresses with an authority are of use here; anything else is refused.
std::optional<URL> parse(std::string_view raw) {
    URL u;
    std::string_view frag;
    if (size_t h = raw.find('#'); h != std::string_view::npos) {
        frag = raw.substr(h + 1);
        raw = raw.substr(0, h);
    }
    for (unsigned char c : raw)
        if (c < 0x20 || c == 0x7f) return std::nullopt;

    size_t colon = std::string_view::npos;
    for (size_t i = 0; i < raw.size(); i++) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':' && i > 0) colon = i;
        break;
    }
    std::string_view rest = raw;
    if (colon != std::string_view::npos) {
        for (char c : raw.substr(0, colon)) u.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        rest = raw.substr(colon + 1);
    }

    if (rest.ends_with("?") && rest.find('?') == rest.size() - 1) {
        u.forceQuery = true;
        rest.remove_suffix(1);
    } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
        u.rawQuery = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    // Without an authority there is no host; "///" is a path when no scheme came first.
    if (!rest.starts_with("//") || (u.scheme.empty() && rest.starts_with("///"))) return std::nullopt;

    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t s = authority.find('/'); s != std::string_view::npos) {
        rest = authority.substr(s);
        authority = authority.substr(0, s);
    }
    size_t at = authority.rfind('@');
    auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) return std::nullopt;
    u.host = *host;
    if (at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        if (!validUserinfo(info)) return std::nullopt;
        u.hasUser = true;
        std::string_view name = info, pass;
        if (size_t c = info.find(':'); c != std::string_view::npos) {
            name = info.substr(0, c);
            pass = info.substr(c + 1);
            u.hasPassword = true;
        }
        auto n = unescape(name, Mode::UserPassword);
        auto p = unescape(pass, Mode::UserPassword);
        if (!n || !p) return std::nullopt;
        u.user = *n;
        u.password = *p;
    }

    auto path = unescape(rest, Mode::Path);
    if (!path) return std::nullopt;
    u.path = *path;
    u.rawPath = std::string(rest);

    if (!frag.empty()) {
        auto f = unescape(frag, Mode::Fragment);
        if (!f) return std::nullopt;
        u.fragment = *f;
        u.rawFragment = std::string(frag);
    }
    return u;
}

// Length of the white-space character that ends or starts `s`, or 0. White space is what
// the user may paste around an address: ASCII blanks and the Unicode space characters.
bool isSpace(uint32_t r) {
    switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    }
    return r >= 0x2000 && r <= 0x200A;
}

// Decodes the UTF-8 character starting at s[i]; 0 length when it is not valid.
size_t decodeAt(std::string_view s, size_t i, uint32_t& r) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    r = n == 1 ? c : c & (0xff >> (n + 1));
    for (size_t k = 1; k < n; k++) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xc0) != 0x80) return 0;
        r = r << 6 | (d & 0x3f);
    }
    return n;
}

}  // namespace

std::string trimSpace(std::string_view s) {
    size_t start = 0;
    uint32_t r = 0;
    while (start < s.size()) {
        size_t n = decodeAt(s, start, r);
        if (n == 0 || !isSpace(r)) break;
        start += n;
    }
    size_t end = s.size();
    while (end > start) {
        // Step back to the first byte of the last character.
        size_t b = end - 1;
        while (b > start && (static_cast<unsigned char>(s[b]) & 0xc0) == 0x80 && end - b < 4) b--;
        size_t n = decodeAt(s, b, r);
        if (n != end - b || !isSpace(r)) break;
        end = b;
    }
    return std::string(s.substr(start, end - start));
}

std::string APIURL(std::string_view address) {
    std::string s = trimSpace(address);
    while (!s.empty() && s.back() == '/') s.pop_back();
    if (s.empty()) return "";
    if (s.find("://") == std::string::npos) s = "https://" + s;
    auto u = parse(s);
    if (!u || u->host.empty()) return "";
    if (!u->path.ends_with("/api/v1")) {
        u->path = "/api/v1";
        u->rawPath = "/api/v1";
    }
    return u->text();
}

}  // namespace keelpost
