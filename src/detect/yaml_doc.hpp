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
    Kind kind = Kind::scalar;
    bool flow = false;
    int style = 0;            // scalar style as the parser reports it (plain, quoted, block)
    std::string text;         // a scalar's value
    bool placed = false;      // false for an empty scalar, which has no text of its own
    size_t start = 0;         // first byte (a block collection: its first key or dash)
    size_t end = 0;           // past the last byte of the scalar or flow collection
    size_t open = 0;          // a flow collection: just past its opening bracket
    size_t close = 0;         // a flow collection: at its closing bracket
    int column = 0;           // column of `start`
    size_t lastEnd = 0;       // past the last byte of the last text inside, this node included
    std::vector<size_t> kids; // mapping: key, value, key, value …; sequence: items
};

struct yamlEdit {
    size_t at = 0;
    size_t length = 0;        // bytes replaced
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

// Reads the first document of the text; none when it does not parse or holds nothing.
std::optional<yamlDoc> parseYAML(std::string_view text);

// The document's text with its edits made.
core::Result<std::string> encode(const yamlDoc& doc);

}  // namespace detect
