/*
 * Parses YAML through libyaml's event stream into a flat vector of nodes that hold byte positions
 * in the untouched source, so that changes can be spliced into that text. readYAML keeps a stack
 * of open collections and links each new node to its parent by index. A closing collection hands
 * its lastEnd up to its parent, which is how a block collection learns where it ends. encode
 * applies the edits to a copy, with their positions referring to the text as it was read.
 */
#include "detect/yaml_doc.hpp"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/text.hpp"

namespace detect {
namespace {

using Kind = yamlNode::Kind;
using Style = yamlNode::Style;

// The parser counts positions in characters; edits need bytes.
class byteIndex {
public:
    explicit byteIndex(std::string_view text) {
        bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        size_ = text.size();
        if (ascii) return;
        // Keeps the offset of each byte that starts a character, then the text's size. For "é: a"
        // that is 0, 2, 3, 4, 5, so character 1, the colon, is byte 2. Skipping bytes of the form
        // 10xxxxxx is enough because readYAML admits only valid UTF-8.
        for (size_t i = 0; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets_.push_back(i);
        offsets_.push_back(text.size());
    }
    size_t operator()(size_t chars) const {
        if (offsets_.empty()) return std::min(size_, chars);
        return chars < offsets_.size() ? offsets_[chars] : size_;
    }

private:
    size_t size_ = 0;
    std::vector<size_t> offsets_;
};

struct parserHold {
    yaml_parser_t p;
    parserHold() { yaml_parser_initialize(&p); }
    ~parserHold() { yaml_parser_delete(&p); }
};

struct eventHold {
    yaml_event_t e;
    ~eventHold() { yaml_event_delete(&e); }
};

Style styleOf(yaml_scalar_style_t s) {
    switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::singleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::doubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return Style::literal;
    case YAML_FOLDED_SCALAR_STYLE: return Style::folded;
    default: return Style::plain;
    }
}

// Past an anchor and a tag written before a node, and the blanks and comments after them.
size_t pastProperties(std::string_view text, size_t at, size_t end) {
    // Each turn skips blanks and then a comment or one property, as anchor and tag may come in
    // either order. For "&a !!str 'x'" from 0 it stops at 9, the opening quote; with nothing after
    // the properties it returns end.
    for (;;) {
        while (at < end && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
        if (at < end && text[at] == '#') {
            while (at < end && text[at] != '\n') ++at;
            continue;
        }
        if (at < end && (text[at] == '&' || text[at] == '!')) {
            while (at < end && text[at] != ' ' && text[at] != '\t' && text[at] != '\n' && text[at] != '\r') ++at;
            continue;
        }
        return at;
    }
}

std::string problemText(const yaml_parser_t& p, std::string_view text) {
    std::string what = p.problem ? p.problem : "not valid YAML";
    if (p.context) what += std::string(" ") + p.context;
    size_t line = p.problem_mark.line;
    // The reader's own faults carry a byte offset, not a mark.
    if (p.error == YAML_READER_ERROR)
        line = static_cast<size_t>(
            std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(p.problem_offset, text.size())), '\n'));
    return "line " + std::to_string(line + 1) + ": " + what;
}

// YAML wants the keys of a mapping to be unique; a repeated one is an error at its line.
core::Result<void> uniqueKeys(const yamlDoc& doc) {
    std::optional<size_t> first;
    for (const yamlNode& m : doc.nodes) {
        if (m.kind != Kind::mapping) continue;
        std::set<std::string_view> seen;
        for (size_t i = 0; i + 1 < m.kids.size(); i += 2) {
            const yamlNode& k = doc.nodes[m.kids[i]];
            if (k.kind != Kind::scalar) continue;
            if (!seen.insert(k.text).second && (!first || k.line < *first)) first = k.line;
        }
    }
    if (first) return core::fail("line " + std::to_string(*first + 1) + ": duplicate key");
    return {};
}

}  // namespace

size_t lineStart(std::string_view text, size_t at) {
    while (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') --at;
    return at;
}

// Needs `at` within the text or at its end. A CR LF pair is stepped over whole: from 0 in "a\r\nb"
// the result is 3.
size_t nextLine(std::string_view text, size_t at) {
    while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
    if (at == text.size()) return at;
    return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? at + 2 : at + 1;
}

// A carriage return counts only when no line feed follows, even one beyond `to`: in "a\r\nb" the
// range [0, 2) holds no break and [0, 3) holds one.
size_t lineBreaks(std::string_view text, size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to && i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++n;
    return n;
}

std::string_view lineBreakOf(std::string_view text) {
    size_t at = text.find_first_of("\r\n");
    if (at == std::string_view::npos || text[at] == '\n') return "\n";
    return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
}

// Yields the index of the value's node; an alias is returned as it stands, without following its
// target. `mapping` has to be a valid index, and a node of another kind gives none.
std::optional<size_t> yamlDoc::lookup(size_t mapping, std::string_view key) const {
    const yamlNode& m = nodes[mapping];
    if (m.kind != yamlNode::Kind::mapping) return std::nullopt;
    for (size_t i = 0; i + 1 < m.kids.size(); i += 2) {
        const yamlNode& k = nodes[m.kids[i]];
        if (k.kind == yamlNode::Kind::scalar && k.text == key) return m.kids[i + 1];
    }
    return std::nullopt;
}

core::Result<yamlDoc> readYAML(std::string_view text) {
    if (!core::validUtf8(text)) return core::fail("not valid YAML");
    yamlDoc doc;
    doc.text = std::string(text);
    // libyaml reads straight from this string, so doc.text must not change until the loop ends.
    // Nodes hold offsets, not pointers, and so survive moving doc.
    const std::string& src = doc.text;
    byteIndex at(src);

    parserHold parser;
    yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(src.data()), src.size());
    yaml_parser_set_encoding(&parser.p, YAML_UTF8_ENCODING);

    std::vector<size_t> open;                 // collections not yet closed
    std::vector<std::string> pendingAnchors;  // of the open collections, named once they close
    std::map<std::string, size_t, std::less<>> anchors;
    int documents = 0;
    // Links a finished leaf, already pushed to doc.nodes, to the innermost open collection. Only
    // that parent's lastEnd grows here; outer ones get it as each collection closes.
    auto attach = [&](size_t index) {
        if (open.empty()) return;
        yamlNode& parent = doc.nodes[open.back()];
        parent.kids.push_back(index);
        parent.lastEnd = std::max(parent.lastEnd, doc.nodes[index].lastEnd);
    };
    auto anchorOf = [](const yaml_char_t* a) { return a ? std::string(reinterpret_cast<const char*>(a)) : std::string(); };

    for (bool done = false; !done;) {
        eventHold ev;
        if (!yaml_parser_parse(&parser.p, &ev.e)) {
            ev.e.type = YAML_NO_EVENT;  // nothing to free
            return core::fail(problemText(parser.p, src));
        }
        const yaml_event_t& e = ev.e;
        if (e.type == YAML_STREAM_END_EVENT) done = true;
        if (e.type == YAML_DOCUMENT_START_EVENT) ++documents;
        // Only the first document is edited; later ones are checked for errors and kept as text.
        if (documents != 1) continue;
        size_t startByte = at(e.start_mark.index), endByte = at(e.end_mark.index);
        switch (e.type) {
        case YAML_MAPPING_START_EVENT:
        case YAML_SEQUENCE_START_EVENT: {
            bool mapping = e.type == YAML_MAPPING_START_EVENT;
            yamlNode n;
            n.kind = mapping ? Kind::mapping : Kind::sequence;
            n.flow =
                (mapping ? e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE : e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE);
            // The event ends at the first key or dash of a block collection, and just past
            // the bracket of a flow one; before that lie only its anchor and tag.
            n.start = n.flow ? (endByte > 0 ? endByte - 1 : 0) : endByte;
            // In "k: [a, b]" the opening event ends at 4, giving start 3 and open 4; the closing
            // one sets close to 8 and end to 9.
            n.open = endByte;
            n.line = e.end_mark.line;
            n.column = static_cast<int>(n.flow && e.end_mark.column > 0 ? e.end_mark.column - 1 : e.end_mark.column);
            // A sequence written at its key's indentation ("ports:\n- a") starts past its
            // first dash; it belongs to the sequence.
            if (!mapping && !n.flow && (n.start >= src.size() || src[n.start] != '-') && n.start > 0 && src[n.start - 1] == '-') {
                // For "ports:\n- a" the event ends at 8, just past the dash at 7, so start becomes
                // 7 and column 0.
                --n.start;
                --n.column;
            }
            // The least it can cover before any kid is read: a block sequence has at least its
            // first dash, so one whose only item is empty still ends past it.
            n.lastEnd = n.flow ? n.open : (mapping ? n.start : n.start + 1);
            doc.nodes.push_back(std::move(n));
            size_t index = doc.nodes.size() - 1;
            if (!open.empty()) doc.nodes[open.back()].kids.push_back(index);
            open.push_back(index);
            pendingAnchors.push_back(anchorOf(mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor));
            break;
        }
        case YAML_MAPPING_END_EVENT:
        case YAML_SEQUENCE_END_EVENT: {
            if (open.empty()) break;
            size_t index = open.back();
            open.pop_back();
            // Named only now, so that an alias inside its own node finds nothing.
            if (!pendingAnchors.back().empty()) anchors[pendingAnchors.back()] = index;
            pendingAnchors.pop_back();
            yamlNode& n = doc.nodes[index];
            if (n.flow) {
                n.close = startByte;
                n.end = endByte;
                n.lastEnd = std::max(n.lastEnd, n.end);
            } else {
                // The end event of a block collection can lie past blank lines and comments, at
                // the next token, so the end comes from the last text inside instead.
                n.end = n.lastEnd;
            }
            if (!open.empty()) {
                yamlNode& parent = doc.nodes[open.back()];
                parent.lastEnd = std::max(parent.lastEnd, doc.nodes[index].lastEnd);
            }
            break;
        }
        case YAML_SCALAR_EVENT: {
            yamlNode n;
            n.kind = Kind::scalar;
            n.style = styleOf(e.data.scalar.style);
            n.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
            bool hasProperties = e.data.scalar.anchor || e.data.scalar.tag;
            n.start = hasProperties ? pastProperties(src, startByte, endByte) : startByte;
            n.end = endByte;
            // An empty plain scalar (a key with nothing after it) has no text of its own.
            n.placed = !(n.style == Style::plain && n.text.empty() && n.start >= n.end);
            // An unplaced scalar gets an empty span at its event's start. A quoted empty string
            // does not come here, as its style is not plain.
            if (!n.placed) n.start = n.end = startByte;
            // Moves the span inside the quotes: in "k: 'ab'" it goes from 3..7 to 4..6, while
            // lastEnd below still takes in the closing quote through endByte.
            if ((n.style == Style::singleQuoted || n.style == Style::doubleQuoted) && n.end - n.start >= 2) {
                ++n.start;
                --n.end;
            }
            n.line = e.start_mark.line + lineBreaks(src, startByte, n.start);
            n.column = static_cast<int>(n.start - lineStart(src, n.start));
            // Past the closing quote, or the tag of a value left empty; a block scalar
            // ends where its content does, not at the indentation of the next line.
            n.lastEnd = n.style == Style::literal || n.style == Style::folded ? n.end : std::max(n.end, endByte);
            doc.nodes.push_back(std::move(n));
            size_t index = doc.nodes.size() - 1;
            // A repeated anchor name overwrites the earlier one, so an alias refers to the latest
            // definition before it, as YAML has it.
            if (e.data.scalar.anchor) anchors[anchorOf(e.data.scalar.anchor)] = index;
            attach(index);
            break;
        }
        case YAML_ALIAS_EVENT: {
            yamlNode n;
            n.kind = Kind::alias;
            n.placed = true;
            n.start = startByte;
            n.end = endByte;
            n.line = e.start_mark.line;
            n.column = static_cast<int>(e.start_mark.column);
            n.lastEnd = n.end;
            if (auto it = anchors.find(anchorOf(e.data.alias.anchor)); it != anchors.end()) n.target = it->second;
            doc.nodes.push_back(std::move(n));
            attach(doc.nodes.size() - 1);
            break;
        }
        default: break;
        }
    }
    if (auto unique = uniqueKeys(doc); !unique) return std::unexpected(unique.error());
    return doc;
}

// An empty text reads without error but gives no nodes; refusing it here means top() is valid on
// what is returned.
std::optional<yamlDoc> parseYAML(std::string_view text) {
    auto doc = readYAML(text);
    if (!doc || doc->nodes.empty()) return std::nullopt;
    return std::move(*doc);
}

core::Result<std::string> encode(const yamlDoc& doc) {
    // Sorting a copy leaves doc as it was. Edits must not overlap. With edits at 3 and 8, a longer
    // text put in at 3 first would shift 8. Edits at one position run in the order added, so
    // inserting A and then B there gives BA.
    std::vector<yamlEdit> edits = doc.edits;
    // From the back, so that earlier positions stay valid.
    std::stable_sort(edits.begin(), edits.end(), [](const yamlEdit& a, const yamlEdit& b) { return a.at > b.at; });
    std::string out = doc.text;
    for (auto& e : edits) {
        // Checking `at` first keeps the subtraction from wrapping below zero, and subtracting
        // avoids an overflow in at + length.
        if (e.at > out.size() || e.length > out.size() - e.at) return core::fail("yaml: edit outside the text");
        out.replace(e.at, e.length, e.text);
    }
    // Ends an unfinished last line even when there are no edits; an empty text stays empty.
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += lineBreakOf(out);
    return out;
}

}  // namespace detect
