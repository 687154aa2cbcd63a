#pragma once
// A YAML document kept as its own text plus the positions of its nodes, so that small changes
// are made by editing the text: comments, quoting, flow or block styles and key order all stay
// exactly as the author wrote them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace detect {

struct yamlNode {
    enum class Kind { scalar, sequence, mapping, alias };
    enum class Style { plain, singleQuoted, doubleQuoted, literal, folded };
    static constexpr size_t none = static_cast<size_t>(-1);
    Kind kind = Kind::scalar;
    bool flow = false;
    Style style = Style::plain;
    std::string text;          // a scalar's value
    bool placed = false;       // false for an empty scalar, which has no text of its own
    size_t start = 0;          // first byte past anchor and tag: a quoted scalar's first byte
                               // inside its quotes, a block scalar's indicator, a block
                               // collection's first key or dash
    size_t end = 0;            // past the last byte of the scalar (inside closing quotes) or flow collection
    size_t line = 0;           // line of `start`, from 0
    size_t target = none;      // an alias: the node its anchor names, or none
    size_t open = 0;           // a flow collection: just past its opening bracket
    size_t close = 0;          // a flow collection: at its closing bracket
    int column = 0;            // column of `start`
    size_t lastEnd = 0;        // past the last byte of the last text inside, this node included
    std::vector<size_t> kids;  // mapping: key, value, key, value …; sequence: items
};

struct yamlEdit {
    size_t at = 0;
    size_t length = 0;  // bytes replaced
    std::string text;
};

struct yamlDoc {
    std::string text;
    std::vector<yamlNode> nodes;  // nodes[0] is the document's top node
    std::vector<yamlEdit> edits;

    const yamlNode& top() const { return nodes.front(); }
    // The value for the first key with this text in a mapping, or none.
    std::optional<size_t> lookup(size_t mapping, std::string_view key) const;
};

// Reads the first document of the text (later ones are only checked). A text that is not UTF-8,
// does not parse or repeats a key in a mapping is an error naming its line where it can; a text
// with no document gives a yamlDoc without nodes.
core::Result<yamlDoc> readYAML(std::string_view text);

// readYAML for those that only need to know whether there is a document: none when it does not
// parse or holds nothing.
std::optional<yamlDoc> parseYAML(std::string_view text);

// Lines end at a line feed, a carriage return or both, as YAML reads them.
// The start of the line holding `at`.
size_t lineStart(std::string_view text, size_t at);
// The start of the line after the one holding `at`, or the text's end when there is none.
size_t nextLine(std::string_view text, size_t at);
// The line breaks in [from, to); a CR LF pair counts once.
size_t lineBreaks(std::string_view text, size_t from, size_t to);
// The break the text's lines end with: its first one, or a line feed.
std::string_view lineBreakOf(std::string_view text);

// The document's text with its edits made.
core::Result<std::string> encode(const yamlDoc& doc);

}  // namespace detect
