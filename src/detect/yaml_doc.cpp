#include "detect/yaml_doc.hpp"

#include <libfyaml.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "core/text.hpp"

namespace detect {
namespace {

void silent(struct fy_diag*, void*, const char*, size_t) {}

struct parserDeleter {
    void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct diagDeleter {
    void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};

size_t pos(const fy_mark* m) { return m ? m->input_pos : 0; }

}  // namespace

std::optional<size_t> yamlDoc::lookup(size_t mapping, std::string_view key) const {
    const yamlNode& m = nodes[mapping];
    if (m.kind != yamlNode::Kind::mapping) return std::nullopt;
    for (size_t i = 0; i + 1 < m.kids.size(); i += 2) {
        const yamlNode& k = nodes[m.kids[i]];
        if (k.kind == yamlNode::Kind::scalar && k.text == key) return m.kids[i + 1];
    }
    return std::nullopt;
}

std::optional<yamlDoc> parseYAML(std::string_view text) {
    // YAML is UTF-8 here, and the parser can loop forever on some bytes that are not.
    if (!core::validUtf8(text)) return std::nullopt;
    yamlDoc doc;
    doc.text = std::string(text);

    fy_diag_cfg dcfg;
    fy_diag_cfg_default(&dcfg);
    dcfg.fp = nullptr;
    dcfg.output_fn = silent;
    std::unique_ptr<fy_diag, diagDeleter> diag(fy_diag_create(&dcfg));
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_SLOPPY_FLOW_INDENTATION);
    cfg.diag = diag.get();
    std::unique_ptr<fy_parser, parserDeleter> parser(fy_parser_create(&cfg));
    if (!parser || fy_parser_set_string(parser.get(), doc.text.data(), doc.text.size()) != 0) return std::nullopt;

    std::vector<size_t> open;  // collections not yet closed
    int documents = 0;
    auto attach = [&](size_t index) {
        if (open.empty()) return;
        yamlNode& parent = doc.nodes[open.back()];
        parent.kids.push_back(index);
        parent.lastEnd = std::max(parent.lastEnd, doc.nodes[index].lastEnd);
    };
    while (fy_event* e = fy_parser_parse(parser.get())) {
        std::unique_ptr<fy_event, std::function<void(fy_event*)>> hold(
            e, [&](fy_event* ev) { fy_parser_event_free(parser.get(), ev); });
        if (e->type == FYET_DOCUMENT_START) ++documents;
        // Only the first document is edited; later ones are checked for errors and kept as text.
        if (documents != 1) continue;
        switch (e->type) {
            case FYET_MAPPING_START:
            case FYET_SEQUENCE_START: {
                yamlNode n;
                n.kind = e->type == FYET_MAPPING_START ? yamlNode::Kind::mapping : yamlNode::Kind::sequence;
                n.flow = fy_event_get_node_style(e) == FYNS_FLOW;
                const fy_mark* s = fy_event_start_mark(e);
                n.start = pos(s);
                n.column = s ? s->column : 0;
                n.open = pos(fy_event_end_mark(e));
                n.lastEnd = n.flow ? n.open : n.start;
                doc.nodes.push_back(std::move(n));
                size_t index = doc.nodes.size() - 1;
                if (!open.empty()) doc.nodes[open.back()].kids.push_back(index);
                open.push_back(index);
                break;
            }
            case FYET_MAPPING_END:
            case FYET_SEQUENCE_END: {
                if (open.empty()) break;
                size_t index = open.back();
                open.pop_back();
                yamlNode& n = doc.nodes[index];
                if (n.flow) {
                    n.close = pos(fy_event_start_mark(e));
                    n.end = pos(fy_event_end_mark(e));
                    n.lastEnd = std::max(n.lastEnd, n.end);
                } else {
                    n.end = n.lastEnd;
                }
                if (!open.empty()) {
                    yamlNode& parent = doc.nodes[open.back()];
                    parent.lastEnd = std::max(parent.lastEnd, doc.nodes[index].lastEnd);
                }
                break;
            }
            case FYET_SCALAR:
            case FYET_ALIAS: {
                yamlNode n;
                fy_token* t = e->type == FYET_SCALAR ? e->scalar.value : fy_event_get_token(e);
                n.kind = e->type == FYET_SCALAR ? yamlNode::Kind::scalar : yamlNode::Kind::alias;
                if (t) {
                    const fy_mark* s = fy_token_start_mark(t);
                    const fy_mark* f = fy_token_end_mark(t);
                    n.placed = s && f;
                    n.start = pos(s);
                    n.end = pos(f);
                    n.column = s ? s->column : 0;
                    n.lastEnd = n.end;
                    if (n.kind == yamlNode::Kind::scalar) {
                        size_t len = 0;
                        const char* v = fy_token_get_text(t, &len);
                        if (v) n.text.assign(v, len);
                        n.style = fy_token_scalar_style(t);
                    }
                }
                doc.nodes.push_back(std::move(n));
                attach(doc.nodes.size() - 1);
                break;
            }
            default:
                break;
        }
    }
    if (fy_parser_get_stream_error(parser.get())) return std::nullopt;
    if (doc.nodes.empty()) return std::nullopt;
    return doc;
}

core::Result<std::string> encode(const yamlDoc& doc) {
    std::vector<yamlEdit> edits = doc.edits;
    // From the back, so that earlier positions stay valid.
    std::stable_sort(edits.begin(), edits.end(), [](const yamlEdit& a, const yamlEdit& b) { return a.at > b.at; });
    std::string out = doc.text;
    for (auto& e : edits) {
        if (e.at > out.size() || e.length > out.size() - e.at) return core::fail("yaml: edit outside the text");
        out.replace(e.at, e.length, e.text);
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

}  // namespace detect
