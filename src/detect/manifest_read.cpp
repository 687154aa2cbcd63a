// Reading "keelpost.yml" into the Manifest record. Unknown keys are ignored; a key that is there
// with the wrong kind of value is an error naming its line.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "detect/manifest.hpp"
#include "detect/yaml_doc.hpp"

namespace detect {
namespace {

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
    const yamlDoc& doc;
    std::string problem;  // the first one found
    static constexpr size_t none = yamlNode::none;

    const yamlNode* node(size_t n) const { return n == none ? nullptr : &doc.nodes[n]; }

    std::string where(size_t n) const {
        const yamlNode* p = node(n);
        return p ? "line " + std::to_string(p->line + 1) + ": " : "";
    }

    // Names the place: the value itself when it is a scalar, else its key.
    void fail(size_t value, size_t key, const std::string& what) {
        if (!problem.empty()) return;
        const yamlNode* v = node(value);
        problem = where(v && v->kind == yamlNode::Kind::scalar ? value : key) + what;
    }

    size_t deref(size_t n, size_t key) {
        const yamlNode* p = node(n);
        if (!p || p->kind != yamlNode::Kind::alias) return n;
        if (p->target == none) fail(n, key, "unknown or circular alias");
        return p->target;
    }

    std::string scalar(size_t n) const { return doc.nodes[n].text; }
    bool isScalar(size_t n) const { return node(n) && node(n)->kind == yamlNode::Kind::scalar; }

    bool isNull(size_t n) const {
        const yamlNode* p = node(n);
        if (!p) return true;
        if (p->kind != yamlNode::Kind::scalar || p->style != yamlNode::Style::plain) return false;
        const std::string& s = p->text;
        return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
    }

    const char* kind(size_t n) const {
        auto k = doc.nodes[n].kind;
        return k == yamlNode::Kind::mapping ? "a mapping" : k == yamlNode::Kind::sequence ? "a list" : "a single value";
    }

    void text(size_t n, size_t key, const std::string& name, std::string& into) {
        n = deref(n, key);
        if (!problem.empty() || isNull(n)) return;
        if (!isScalar(n)) return fail(n, key, name + " must be a text, not " + kind(n));
        into = scalar(n);
    }

    void integer(size_t n, size_t key, const std::string& name, int64_t& into) {
        n = deref(n, key);
        if (!problem.empty() || isNull(n)) return;
        if (!isScalar(n)) return fail(n, key, name + " must be a whole number, not " + kind(n));
        auto v = wholeNumber(scalar(n));
        if (!v) return fail(n, key, name + " must be a whole number, not " + core::quote(scalar(n)));
        into = *v;
    }

    void boolean(size_t n, size_t key, const std::string& name, bool& into) {
        n = deref(n, key);
        if (!problem.empty() || isNull(n)) return;
        std::string s = isScalar(n) ? scalar(n) : "";
        for (const char* w : {"true", "True", "TRUE", "yes", "Yes", "YES", "y", "Y", "on", "On", "ON"})
            if (s == w) return void(into = true);
        for (const char* w : {"false", "False", "FALSE", "no", "No", "NO", "n", "N", "off", "Off", "OFF"})
            if (s == w) return void(into = false);
        fail(n, key, name + " must be true or false, not " + (isScalar(n) ? core::quote(s) : kind(n)));
    }

    // Calls `field(name, key, value)` for each pair of a mapping; null is an empty mapping.
    template <class F>
    void mapping(size_t n, size_t key, const std::string& name, F&& field) {
        n = deref(n, key);
        if (!problem.empty() || isNull(n)) return;
        if (doc.nodes[n].kind != yamlNode::Kind::mapping) return fail(n, key, name + " must be a mapping, not " + kind(n));
        const auto& kids = doc.nodes[n].kids;
        for (size_t i = 0; i + 1 < kids.size(); i += 2) {
            size_t k = deref(kids[i], none);
            if (!problem.empty()) return;
            if (!isScalar(k)) {
                fail(none, none, "the keys of " + name + " must be texts");
                return;
            }
            field(scalar(k), k, kids[i + 1]);
            if (!problem.empty()) return;
        }
    }

    // Calls `item(value)` for each item of a list; null is an empty list.
    template <class F>
    void sequence(size_t n, size_t key, const std::string& name, F&& item) {
        n = deref(n, key);
        if (!problem.empty() || isNull(n)) return;
        if (doc.nodes[n].kind != yamlNode::Kind::sequence) return fail(n, key, name + " must be a list, not " + kind(n));
        for (size_t v : doc.nodes[n].kids) {
            item(v);
            if (!problem.empty()) return;
        }
    }

    void service(size_t n, size_t key, Service& s) {
        mapping(n, key, "a service", [&](const std::string& k, size_t kn, size_t v) {
            if (k == "type") text(v, kn, k, s.Type);
            else if (k == "binding") text(v, kn, k, s.Binding);
            else if (k == "reason") text(v, kn, k, s.Reason);
        });
    }

    void secret(size_t n, size_t key, Secret& s) {
        mapping(n, key, "a secret", [&](const std::string& k, size_t kn, size_t v) {
            if (k == "name") text(v, kn, k, s.Name);
            else if (k == "source") text(v, kn, k, s.Source);
            else if (k == "kind") text(v, kn, k, s.Kind);
            else if (k == "required") boolean(v, kn, k, s.Required);
            else if (k == "reason") text(v, kn, k, s.Reason);
        });
    }

    void command(size_t n, size_t key, const std::string& name, Command& c) {
        mapping(n, key, "command " + name, [&](const std::string& k, size_t kn, size_t v) {
            if (k == "command") text(v, kn, k, c.Command);
            else if (k == "description") text(v, kn, k, c.Description);
            else if (k == "service") text(v, kn, k, c.Service);
        });
    }

    void manifest(size_t root, Manifest& m) {
        mapping(root, none, "the top level", [&](const std::string& k, size_t kn, size_t v) {
            if (k == "version") integer(v, kn, k, m.Version);
            else if (k == "path") text(v, kn, k, m.Path);
            else if (k == "stack") text(v, kn, k, m.Stack);
            else if (k == "framework") text(v, kn, k, m.Framework);
            else if (k == "profile") text(v, kn, k, m.Profile);
            else if (k == "compose") text(v, kn, k, m.Compose);
            else if (k == "build")
                mapping(v, kn, k, [&](const std::string& bk, size_t bkn, size_t bv) {
                    if (bk == "context") text(bv, bkn, bk, m.Build.Context);
                    else if (bk == "dockerfile") text(bv, bkn, bk, m.Build.Dockerfile);
                });
            else if (k == "web")
                mapping(v, kn, k, [&](const std::string& wk, size_t wkn, size_t wv) {
                    if (wk == "service") text(wv, wkn, wk, m.Web.Service);
                    else if (wk == "port") integer(wv, wkn, wk, m.Web.Port);
                    else if (wk == "health_path") text(wv, wkn, wk, m.Web.HealthPath);
                    else if (wk == "timeout_seconds") integer(wv, wkn, wk, m.Web.TimeoutSeconds);
                });
            else if (k == "services") sequence(v, kn, k, [&](size_t item) { service(item, kn, m.Services.emplace_back()); });
            else if (k == "secrets") sequence(v, kn, k, [&](size_t item) { secret(item, kn, m.Secrets.emplace_back()); });
            else if (k == "commands")
                mapping(v, kn, k, [&](const std::string& name, size_t ckn, size_t cv) { command(cv, ckn, name, m.Commands[name]); });
        });
    }
};

}  // namespace

core::Result<Manifest> readManifest(std::string_view text) {
    if (text.empty()) return Manifest{};
    auto doc = readYAML(text);
    if (!doc) return std::unexpected(doc.error());
    Manifest m;
    if (doc->nodes.empty()) return m;  // nothing but comments
    decoder d{*doc, {}};
    d.manifest(0, m);
    if (!d.problem.empty()) return core::fail(d.problem);
    return m;
}

}  // namespace detect
