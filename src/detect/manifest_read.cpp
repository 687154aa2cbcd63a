// Reading "keelpost.yml" with libfyaml into the Manifest record. Unknown keys are ignored; a key
// that is there with the wrong kind of value is an error naming its line.

#include <libfyaml.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "detect/manifest.hpp"

namespace detect {
namespace {

void collect(struct fy_diag*, void* user, const char* buf, size_t len) {
    static_cast<std::string*>(user)->append(buf, len);
}

// "<source>:3:1: error: duplicate key" and the lines after it become "line 3: duplicate key".
std::string parserMessage(const std::string& diag) {
    std::string first = diag.substr(0, diag.find('\n'));
    size_t at = first.find(": error: ");
    if (at == std::string::npos) return "not valid YAML";
    std::string message = first.substr(at + 9);
    std::string position = first.substr(0, at);
    size_t column = position.rfind(':');
    size_t line = column == std::string::npos || column == 0 ? std::string::npos : position.rfind(':', column - 1);
    if (line == std::string::npos) return message;
    std::string number = position.substr(line + 1, column - line - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return message;
    return "line " + number + ": " + message;
}

std::string withoutUnderscores(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

// A whole number as YAML writes one (decimal, 0x, 0o, 0b; a decimal fraction is cut toward
// zero); none when the text is something else or too large.
std::optional<int64_t> wholeNumber(std::string_view text) {
    std::string s = withoutUnderscores(text);
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    int base = 10;
    if (body.size() > 2 && body[0] == '0') {
        char p = static_cast<char>(body[1] | 0x20);
        base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
        if (base != 10) body.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, base);
    if (ec == std::errc() && end == body.data() + body.size()) {
        if (!negative && magnitude <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(magnitude);
        if (negative && magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) return static_cast<int64_t>(0 - magnitude);
        return std::nullopt;
    }
    if (base != 10 || body.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
    double d = 0;
    auto [fend, fec] = std::from_chars(body.data(), body.data() + body.size(), d);
    if (fec != std::errc() || fend != body.data() + body.size() || !std::isfinite(d)) return std::nullopt;
    d = std::trunc(negative ? -d : d);
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(d);
}

struct decoder {
    std::string problem;  // the first one found

    static std::string where(fy_node* n) {
        fy_token* t = n && fy_node_is_scalar(n) ? fy_node_get_scalar_token(n) : nullptr;
        const fy_mark* m = t ? fy_token_start_mark(t) : nullptr;
        return m ? "line " + std::to_string(m->line + 1) + ": " : "";
    }

    // `at` names the place: the value itself when it is a scalar, else its key.
    void fail(fy_node* value, fy_node* key, const std::string& what) {
        if (!problem.empty()) return;
        problem = where(value && fy_node_is_scalar(value) && !fy_node_is_alias(value) ? value : key) + what;
    }

    fy_node* deref(fy_node* n, fy_node* key) {
        if (!n || !fy_node_is_alias(n)) return n;
        fy_node* target = fy_node_resolve_alias(n);
        if (!target) fail(n, key, "unknown or circular alias");
        return target;
    }

    static std::string scalar(fy_node* n) {
        size_t len = 0;
        const char* s = fy_node_get_scalar(n, &len);
        return s ? std::string(s, len) : std::string();
    }

    static bool isNull(fy_node* n) {
        if (!n) return true;
        if (!fy_node_is_scalar(n) || fy_node_get_style(n) != FYNS_PLAIN) return false;
        std::string s = scalar(n);
        return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
    }

    static const char* kind(fy_node* n) {
        return fy_node_is_mapping(n) ? "a mapping" : fy_node_is_sequence(n) ? "a list" : "a single value";
    }

    void text(fy_node* n, fy_node* key, const std::string& name, std::string& into) {
        n = deref(n, key);
        if (isNull(n)) return;
        if (!fy_node_is_scalar(n)) return fail(n, key, name + " must be a text, not " + kind(n));
        into = scalar(n);
    }

    void integer(fy_node* n, fy_node* key, const std::string& name, int64_t& into) {
        n = deref(n, key);
        if (isNull(n)) return;
        if (!fy_node_is_scalar(n)) return fail(n, key, name + " must be a whole number, not " + kind(n));
        auto v = wholeNumber(scalar(n));
        if (!v) return fail(n, key, name + " must be a whole number, not " + core::quote(scalar(n)));
        into = *v;
    }

    void boolean(fy_node* n, fy_node* key, const std::string& name, bool& into) {
        n = deref(n, key);
        if (isNull(n)) return;
        std::string s = fy_node_is_scalar(n) ? scalar(n) : "";
        for (const char* w : {"true", "True", "TRUE", "yes", "Yes", "YES", "y", "Y", "on", "On", "ON"})
            if (s == w) return void(into = true);
        for (const char* w : {"false", "False", "FALSE", "no", "No", "NO", "n", "N", "off", "Off", "OFF"})
            if (s == w) return void(into = false);
        fail(n, key, name + " must be true or false, not " + (fy_node_is_scalar(n) ? core::quote(s) : kind(n)));
    }

    // Calls `field(name, key, value)` for each pair of a mapping; null is an empty mapping.
    template <class F>
    void mapping(fy_node* n, fy_node* key, const std::string& name, F&& field) {
        n = deref(n, key);
        if (isNull(n)) return;
        if (!fy_node_is_mapping(n)) return fail(n, key, name + " must be a mapping, not " + kind(n));
        void* it = nullptr;
        while (fy_node_pair* p = fy_node_mapping_iterate(n, &it)) {
            fy_node* k = deref(fy_node_pair_key(p), nullptr);
            if (!problem.empty()) return;
            if (!k || !fy_node_is_scalar(k)) {
                if (k) fail(nullptr, nullptr, "the keys of " + name + " must be texts");
                continue;
            }
            field(scalar(k), k, fy_node_pair_value(p));
            if (!problem.empty()) return;
        }
    }

    // Calls `item(value)` for each item of a list; null is an empty list.
    template <class F>
    void sequence(fy_node* n, fy_node* key, const std::string& name, F&& item) {
        n = deref(n, key);
        if (isNull(n)) return;
        if (!fy_node_is_sequence(n)) return fail(n, key, name + " must be a list, not " + kind(n));
        void* it = nullptr;
        while (fy_node* v = fy_node_sequence_iterate(n, &it)) {
            item(v);
            if (!problem.empty()) return;
        }
    }

    void service(fy_node* n, fy_node* key, Service& s) {
        mapping(n, key, "a service", [&](const std::string& k, fy_node* kn, fy_node* v) {
            if (k == "type") text(v, kn, k, s.Type);
            else if (k == "binding") text(v, kn, k, s.Binding);
            else if (k == "reason") text(v, kn, k, s.Reason);
        });
    }

    void secret(fy_node* n, fy_node* key, Secret& s) {
        mapping(n, key, "a secret", [&](const std::string& k, fy_node* kn, fy_node* v) {
            if (k == "name") text(v, kn, k, s.Name);
            else if (k == "source") text(v, kn, k, s.Source);
            else if (k == "kind") text(v, kn, k, s.Kind);
            else if (k == "required") boolean(v, kn, k, s.Required);
            else if (k == "reason") text(v, kn, k, s.Reason);
        });
    }

    void command(fy_node* n, fy_node* key, const std::string& name, Command& c) {
        mapping(n, key, "command " + name, [&](const std::string& k, fy_node* kn, fy_node* v) {
            if (k == "command") text(v, kn, k, c.Command);
            else if (k == "description") text(v, kn, k, c.Description);
            else if (k == "service") text(v, kn, k, c.Service);
        });
    }

    void manifest(fy_node* root, Manifest& m) {
        mapping(root, nullptr, "the top level", [&](const std::string& k, fy_node* kn, fy_node* v) {
            if (k == "version") integer(v, kn, k, m.Version);
            else if (k == "path") text(v, kn, k, m.Path);
            else if (k == "stack") text(v, kn, k, m.Stack);
            else if (k == "framework") text(v, kn, k, m.Framework);
            else if (k == "profile") text(v, kn, k, m.Profile);
            else if (k == "compose") text(v, kn, k, m.Compose);
            else if (k == "build")
                mapping(v, kn, k, [&](const std::string& bk, fy_node* bkn, fy_node* bv) {
                    if (bk == "context") text(bv, bkn, bk, m.Build.Context);
                    else if (bk == "dockerfile") text(bv, bkn, bk, m.Build.Dockerfile);
                });
            else if (k == "web")
                mapping(v, kn, k, [&](const std::string& wk, fy_node* wkn, fy_node* wv) {
                    if (wk == "service") text(wv, wkn, wk, m.Web.Service);
                    else if (wk == "port") integer(wv, wkn, wk, m.Web.Port);
                    else if (wk == "health_path") text(wv, wkn, wk, m.Web.HealthPath);
                    else if (wk == "timeout_seconds") integer(wv, wkn, wk, m.Web.TimeoutSeconds);
                });
            else if (k == "services")
                sequence(v, kn, k, [&](fy_node* item) { service(item, kn, m.Services.emplace_back()); });
            else if (k == "secrets")
                sequence(v, kn, k, [&](fy_node* item) { secret(item, kn, m.Secrets.emplace_back()); });
            else if (k == "commands")
                mapping(v, kn, k, [&](const std::string& name, fy_node* ckn, fy_node* cv) {
                    command(cv, ckn, name, m.Commands[name]);
                });
        });
    }
};

}  // namespace

core::Result<Manifest> readManifest(std::string_view text) {
    if (text.empty()) return Manifest{};
    // YAML is UTF-8 here, and the parser can loop forever on some bytes that are not.
    if (!core::validUtf8(text)) return core::fail("not valid YAML");
    std::string diagText;
    fy_diag_cfg dcfg;
    fy_diag_cfg_default(&dcfg);
    dcfg.fp = nullptr;
    dcfg.output_fn = collect;
    dcfg.user = &diagText;
    dcfg.colorize = false;
    std::unique_ptr<fy_diag, void (*)(fy_diag*)> diag(fy_diag_create(&dcfg), fy_diag_destroy);
    fy_parse_cfg cfg{};
    cfg.flags = FYPCF_QUIET;
    cfg.diag = diag.get();
    std::unique_ptr<fy_parser, void (*)(fy_parser*)> parser(fy_parser_create(&cfg), fy_parser_destroy);
    // The parser reads the text in place; `text` outlives the document.
    if (!diag || !parser || fy_parser_set_string(parser.get(), text.data(), text.size()) != 0)
        return core::fail("not valid YAML");
    fy_parser* p = parser.get();
    std::unique_ptr<fy_document, std::function<void(fy_document*)>> doc(
        fy_parse_load_document(p), [p](fy_document* d) { fy_parse_document_destroy(p, d); });
    if (fy_parser_get_stream_error(p)) return core::fail(parserMessage(diagText));
    Manifest m;
    if (!doc) return m;  // nothing but comments
    decoder d;
    d.manifest(fy_document_root(doc.get()), m);
    if (!d.problem.empty()) return core::fail(d.problem);
    return m;
}

}  // namespace detect
