// PublishPort on any compose text: its output is YAML again, the document it describes differs
// from the input's only in the service's ports, and the bytes outside the one place it edits
// are the input's own. An optional first line "HOST CONTAINER" gives the two port numbers.

#include <algorithm>

#include "core/text.hpp"
#include "detect/compose.hpp"
#include "detect/yaml_doc.hpp"
#include "fuzz.hpp"

namespace {

using detect::yamlDoc;
using detect::yamlNode;
using Kind = yamlNode::Kind;

const char* service = "app";

std::optional<size_t> at(const yamlDoc& doc, std::optional<size_t> mapping, std::string_view key) {
    if (!mapping) return std::nullopt;
    return doc.lookup(*mapping, key);
}

bool isNull(const yamlNode& n) {
    if (n.kind != Kind::scalar) return false;
    if (!n.placed) return true;
    return n.style == yamlNode::Style::plain &&
           (n.text == "~" || n.text == "null" || n.text == "Null" || n.text == "NULL" || n.text.empty());
}

// A block scalar's text ends with the line breaks its chomping keeps; they are not the value.
std::string_view withoutBreaks(std::string_view text) {
    while (text.ends_with('\n')) text.remove_suffix(1);
    return text;
}

// Scalar texts alike; a block scalar that ended the input without a line break gains one
// when a line is added after it, which no edit can avoid.
bool sameText(const yamlNode& x, const yamlNode& y) {
    bool block = x.style == yamlNode::Style::literal || x.style == yamlNode::Style::folded;
    return block ? withoutBreaks(x.text) == withoutBreaks(y.text) : x.text == y.text;
}

// The same tree below both nodes: kinds, scalar texts and the number and order of children.
bool same(const yamlDoc& a, size_t i, const yamlDoc& b, size_t j) {
    const yamlNode &x = a.nodes[i], &y = b.nodes[j];
    if (x.kind != y.kind || !sameText(x, y) || x.kids.size() != y.kids.size()) return false;
    for (size_t k = 0; k < x.kids.size(); ++k)
        if (!same(a, x.kids[k], b, y.kids[k])) return false;
    return true;
}

struct expectation {
    size_t svc;                      // the service's mapping in the input
    std::optional<size_t> ports;     // its ports value, when it has the key
    std::optional<size_t> replaced;  // the item that is given the new mapping
    std::string mapping;
};

bool scalarIs(const yamlDoc& d, size_t i, const std::string& text) { return d.nodes[i].kind == Kind::scalar && d.nodes[i].text == text; }

bool repointed(const yamlDoc& d, size_t i, const std::string& mapping) {
    return d.nodes[i].kind == Kind::scalar && withoutBreaks(d.nodes[i].text) == mapping;
}

// The input's tree with only the expected change of the ports.
bool sameBut(const yamlDoc& a, size_t i, const yamlDoc& b, size_t j, const expectation& e) {
    if (i != e.svc) {
        const yamlNode &x = a.nodes[i], &y = b.nodes[j];
        if (x.kind != y.kind || !sameText(x, y) || x.kids.size() != y.kids.size()) return false;
        for (size_t k = 0; k < x.kids.size(); ++k)
            if (!sameBut(a, x.kids[k], b, y.kids[k], e)) return false;
        return true;
    }
    const yamlNode &x = a.nodes[i], &y = b.nodes[j];
    if (y.kind != Kind::mapping) return false;
    size_t extra = e.ports ? 0 : 2;
    if (y.kids.size() != x.kids.size() + extra) return false;
    for (size_t k = 0; k < x.kids.size(); ++k) {
        if (x.kids[k] != e.ports) {
            if (!same(a, x.kids[k], b, y.kids[k])) return false;
            continue;
        }
        const yamlNode& was = a.nodes[x.kids[k]];
        const yamlNode& now = b.nodes[y.kids[k]];
        if (now.kind != Kind::sequence) return false;
        if (isNull(was)) {
            if (now.kids.size() != 1 || !scalarIs(b, now.kids[0], e.mapping)) return false;
            continue;
        }
        size_t items = was.kids.size() + (e.replaced ? 0 : 1);
        if (now.kids.size() != items) return false;
        for (size_t n = 0; n < was.kids.size(); ++n) {
            if (was.kids[n] == e.replaced) {
                if (!repointed(b, now.kids[n], e.mapping)) return false;
            } else if (!same(a, was.kids[n], b, now.kids[n])) {
                return false;
            }
        }
        if (!e.replaced && !scalarIs(b, now.kids.back(), e.mapping)) return false;
    }
    if (!e.ports) {
        size_t key = y.kids[x.kids.size()], value = y.kids[x.kids.size() + 1];
        const yamlNode& v = b.nodes[value];
        if (!scalarIs(b, key, "ports") || v.kind != Kind::sequence || v.kids.size() != 1 || !scalarIs(b, v.kids[0], e.mapping))
            return false;
    }
    return true;
}

size_t lineEnd(std::string_view text, size_t from) {
    size_t nl = text.find('\n', from);
    return nl == std::string_view::npos ? text.size() : nl + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::bytes(data, size);
    int64_t host = 8080, container = 3000;
    if (auto ports = fuzz::header<2>(input)) {
        host = (*ports)[0];
        container = (*ports)[1];
    }
    auto out = detect::PublishPort(input, service, host, container);

    // What the input is, read independently of PublishPort's own walk.
    auto doc = detect::parseYAML(input);
    auto svc = doc && doc->top().kind == Kind::mapping ? at(*doc, at(*doc, 0, "services"), service) : std::nullopt;
    if (svc && doc->nodes[*svc].kind != Kind::mapping) svc.reset();
    if (!doc || !svc) {
        fuzz::check(!out, "a text without the service was edited", input);
        std::string want = doc ? "service \"app\" not found" : "not valid YAML";
        fuzz::check(out.error().text() == want, "unexpected error", out.error().text() + " instead of " + want);
        return 0;
    }
    std::string mapping = "127.0.0.1:" + std::to_string(host) + ":" + std::to_string(container);
    expectation e{*svc, doc->lookup(*svc, "ports"), std::nullopt, mapping};
    const yamlNode* ports = e.ports ? &doc->nodes[*e.ports] : nullptr;
    if (ports && !isNull(*ports) && ports->kind != Kind::sequence) {
        fuzz::check(!out, "ports that are not a list were edited", input);
        fuzz::check(out.error().text() == "service \"app\": ports is not a list", "unexpected error", out.error().text());
        return 0;
    }
    // The first item that maps the container port is re-pointed; without one an item is added.
    size_t from = 0, to = 0;  // the bytes of the input that may change: those of that item
    if (ports && ports->kind == Kind::sequence) {
        for (size_t k : ports->kids) {
            const yamlNode& item = doc->nodes[k];
            if (item.kind == Kind::scalar && item.placed && withoutBreaks(item.text).ends_with(":" + std::to_string(container))) {
                e.replaced = k;
                from = item.start;
                to = lineEnd(input, item.end);  // a block scalar item is rewritten to the end of its line
                break;
            }
        }
    } else if (ports && ports->placed) {
        from = ports->start;
        to = ports->end;
    }
    fuzz::check(out.has_value(), "PublishPort failed on a service it can edit", out ? "" : out.error().text());

    auto now = detect::parseYAML(*out);
    fuzz::check(now.has_value(), "the output does not parse", *out);
    fuzz::check(sameBut(*doc, 0, *now, 0, e), "the output's document differs in more than the ports",
                std::string(input) + "\n---- became ----\n" + *out);

    // Byte for byte: the input and the output share all but one stretch, which in the input lies
    // within what may change (nothing when the edit only inserts). The encoder ends the text
    // with a line break like the text's own.
    std::string before(input);
    if (before.empty() || (before.back() != '\n' && before.back() != '\r')) before += detect::lineBreakOf(input);
    const std::string& after = *out;
    size_t limit = std::min(before.size(), after.size());
    size_t prefix = 0;
    while (prefix < limit && before[prefix] == after[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < limit - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
    size_t gone = before.size() - suffix;  // the input's bytes [prefix, gone) are not in the output
    fuzz::check(prefix == gone || (from <= prefix && gone <= to), "the output changes bytes outside the ports",
                std::string(input) + "\n---- became ----\n" + *out);

    // Publishing the same ports again changes nothing.
    auto twice = detect::PublishPort(*out, service, host, container);
    fuzz::check(twice.has_value() && *twice == *out, "publishing twice is not the same as once",
                *out + "\n---- became ----\n" + (twice ? *twice : twice.error().text()));
    return 0;
}
