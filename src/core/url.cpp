/*
 * Parses addresses into URL parts and writes them back. parseURL cuts from the outside in:
 * fragment, scheme, query, authority, then path, each cut relying on the earlier ones. Components
 * are stored decoded, with the raw spelling kept beside path and fragment so that text() can
 * reproduce it while it still matches. shouldEscape holds the character rules per Mode, and
 * escape, unescape and validEncoded all consult it.
 */
#include "core/url.hpp"

namespace core {
namespace {

// The component a character stands in, since the same character may be plain in one and a
// delimiter in another.
enum class Mode { Path, Host, Zone, UserPassword, Fragment };

bool alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that passed isHex; others would fall through to the upper-case sum.
int unhex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Whether c is one of the characters listed (never NUL).
bool oneOf(unsigned char c, std::string_view set) { return c != 0 && set.find(static_cast<char>(c)) != std::string_view::npos; }

// Decides per byte. Those matching no rule, such as space, "%", "#" and bytes from 0x80 up, need
// escaping.
bool shouldEscape(unsigned char c, Mode mode) {
    if (alnum(c)) return false;
    if (mode == Mode::Host || mode == Mode::Zone) {
        if (oneOf(c, "!$&'()*+,;=:[]<>\"")) return false;
    }
    if (oneOf(c, "-_.~")) return false;
    if (oneOf(c, "$&+,/:;=?@")) {
        switch (mode) {
        // These would end the user part or split the name from the password.
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        // A bare "?" would start the query; the other listed characters may stand in a path.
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
            // Two hex digits must follow, so "%4" at the end or "%zz" fails the whole component.
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
            unsigned char v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
            // A first digit below 8 means an ASCII byte. A host may not hide those: "%41" is
            // refused, while "%C3" and "%25" pass.
            if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") return std::nullopt;
            // A zone may also spell out characters a host could hold plainly, and a space: "%41"
            // passes, "%2F" does not.
            if (mode == Mode::Zone && s.substr(i, 3) != "%25" && v != ' ' && shouldEscape(v, Mode::Host)) return std::nullopt;
            out += static_cast<char>(v);
            i += 2;
            continue;
        }
        // Plain ASCII that would need escaping is refused in a host, for example a space; bytes
        // from 0x80 up are taken as they are.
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
        // "%" is let through here without a look at what follows; escaped runs unescape next,
        // which checks the digits.
        if (!oneOf(c, "!$&'()*+,;=:@[]%") && shouldEscape(c, mode)) return false;
    }
    return true;
}

// The written form of a component: its raw text when that is a valid spelling of the
// decoded value, else the decoded value escaped afresh.
std::string escaped(const std::string& raw, const std::string& decoded, Mode mode) {
    if (validEncoded(raw, mode)) {
        // Raw "/a%2Fb" decodes to "/a/b", so while path still says that, the raw spelling is
        // returned and the escaped slash survives. If path was changed, the two differ and path is
        // escaped instead.
        if (auto u = unescape(raw, mode); u && *u == decoded) return raw;
    }
    return escape(decoded, mode);
}

// Expects the colon included: "", ":" and ":8080" pass, "8080" and ":80a" do not.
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
        // An IPv6 zone follows "%25" and has looser rules, so the three pieces are decoded apart:
        // "[fe80::1%25eth0]:8080" becomes "[fe80::1%eth0]:8080". Escaping the host in text() turns
        // the "%" back into "%25".
        size_t zone = host.substr(0, i).find("%25");
        if (zone != std::string_view::npos) {
            auto a = unescape(host.substr(0, zone), Mode::Host);
            auto b = unescape(host.substr(zone, i - zone), Mode::Zone);
            auto c = unescape(host.substr(i), Mode::Host);
            if (!a || !b || !c) return std::nullopt;
            return *a + *b + *c;
        }
    } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
        // Whatever follows the last colon must be a port, so "host:abc" is refused.
        if (!validOptionalPort(host.substr(i))) return std::nullopt;
    }
    return unescape(host, Mode::Host);
}

// "%" passes here and has its digits checked by unescape afterwards. Bytes outside ASCII must come
// escaped.
bool validUserinfo(std::string_view s) {
    for (unsigned char c : s) {
        if (alnum(c)) continue;
        switch (c) {
        case '-':
        case '.':
        case '_':
        case ':':
        case '~':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case '%':
        case '@': continue;
        default: return false;
        }
    }
    return true;
}

}  // namespace

std::string URL::text() const {
    if (!opaque.empty()) return scheme + ":" + opaque;
    std::string out = scheme.empty() ? "" : scheme + ":";
    if (hasAuthority) {
        out += "//";
        if (hasUser) {
            out += escape(user, Mode::UserPassword);
            // The flag keeps "user:@host", with an empty password, distinct from "user@host".
            if (hasPassword) out += ":" + escape(password, Mode::UserPassword);
            out += "@";
        }
        out += escape(host, Mode::Host);
    }
    out += escaped(rawPath, path, Mode::Path);
    if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
    if (!fragment.empty()) out += "#" + escaped(rawFragment, fragment, Mode::Fragment);
    return out;
}

std::string URL::hostname() const {
    std::string_view h = host;
    if (h.starts_with("[")) {
        size_t close = h.find(']');
        // "[::1]:80" gives "::1": brackets are handled first because the address contains colons
        // of its own.
        return std::string(close == std::string_view::npos ? h.substr(1) : h.substr(1, close - 1));
    }
    if (size_t colon = h.rfind(':'); colon != std::string_view::npos) h = h.substr(0, colon);
    return std::string(h);
}

std::optional<URL> parseURL(std::string_view raw) {
    URL u;
    std::string_view frag;
    // The fragment goes first, since "?", "/" and ":" after the "#" belong to it and must not
    // steer the later cuts.
    if (size_t h = raw.find('#'); h != std::string_view::npos) {
        frag = raw.substr(h + 1);
        raw = raw.substr(0, h);
    }
    for (unsigned char c : raw)
        if (c < 0x20 || c == 0x7f) return std::nullopt;

    // A scheme is letters first, then letters, digits, "+", "-" or "."; a colon at the very
    // start is a scheme left out.
    size_t colon = std::string_view::npos;
    // Looks for a colon ending a run of scheme characters. "/a:b" stops at the slash and has no
    // scheme; a leading digit, as in "1a:b", stops the search as well.
    for (size_t i = 0; i < raw.size(); i++) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return std::nullopt;
            colon = i;
        }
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

    if (!rest.starts_with("/")) {
        if (!u.scheme.empty()) {
            // With a scheme but no slash, as in "mailto:me", the remainder is kept undecoded and
            // the path stays empty.
            u.opaque = std::string(rest);
            return u;
        }
        // A colon before the first "/" would have been a scheme; a path cannot start that way.
        if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return std::nullopt;
    }

    // "///" is a path when no scheme came first.
    if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
        u.hasAuthority = true;
        std::string_view authority = rest.substr(2);
        rest = {};
        if (size_t s = authority.find('/'); s != std::string_view::npos) {
            rest = authority.substr(s);
            authority = authority.substr(0, s);
        }
        // The last "@" separates the host, so "a@b@host" has the user "a@b", which text() writes
        // as "a%40b".
        size_t at = authority.rfind('@');
        auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
        if (!host) return std::nullopt;
        u.host = *host;
        if (at != std::string_view::npos) {
            std::string_view info = authority.substr(0, at);
            if (!validUserinfo(info)) return std::nullopt;
            u.hasUser = true;
            std::string_view name = info, pass;
            // The first colon divides them: "u:a:b" means user "u" and password "a:b".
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
    }

    auto path = unescape(rest, Mode::Path);
    if (!path) return std::nullopt;
    u.path = *path;
    // Decoding makes "%2F" and "/" alike in path; the raw form is what still tells them apart.
    u.rawPath = std::string(rest);

    if (!frag.empty()) {
        auto f = unescape(frag, Mode::Fragment);
        if (!f) return std::nullopt;
        u.fragment = *f;
        u.rawFragment = std::string(frag);
    }
    return u;
}

}  // namespace core
