#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"
#include "detect/compose.hpp"
#include "detect/project.hpp"
#include "detect/yaml_doc.hpp"

namespace detect {

std::string project::compose(int64_t hostPort, std::string* portless) const {
    std::vector<Process> services;
    if (plan.Processes.empty() || plan.Processes.front().Name != "app") services.push_back({.Name = "app"});
    services.insert(services.end(), plan.Processes.begin(), plan.Processes.end());

    // Every service gets the same environment: written once.
    std::string environment;
    environment.reserve((envOrder.size() + plan.Secrets.size()) * 48);
    auto variable = [&](std::string_view name, std::string_view value) {
        environment.append("      ").append(name).append(": ").append(yamlString(value)).append("\n");
    };
    for (auto& name : envOrder) {
        auto it = plan.Env.find(name);
        variable(name, it == plan.Env.end() ? std::string_view() : std::string_view(it->second));
    }
    for (auto& s : plan.Secrets) {
        if (s.Source == "ask" && !s.Required) continue;  // optional values are set by the user when wanted
        variable(s.Name, "${" + s.Name + "}");
    }

    std::string out = "services:\n";
    out.reserve(services.size() * (96 + environment.size()) + 48);
    // Where the app's ports line goes: the text without it is the portless one.
    std::vector<size_t> portsAt;
    for (auto& svc : services) {
        out.append("  ").append(svc.Name).append(":\n");
        out += "    image: ${QEL_IMAGE}\n";
        out += "    restart: unless-stopped\n";
        if (!svc.Command.empty()) out.append("    command: ").append(yamlString(svc.Command)).append("\n");
        if (svc.Name == "app") portsAt.push_back(out.size());
        if (!environment.empty()) out.append("    environment:\n").append(environment);
    }
    if (portless) *portless = out;
    // Published on the server's loopback address only; the panel's proxy faces the world.
    if (hostPort > 0) {
        std::string line = fmt::format("    ports: [\"127.0.0.1:{}:{}\"]\n", hostPort, port);
        for (auto at = portsAt.rbegin(); at != portsAt.rend(); ++at) out.insert(*at, line);
    }
    return out;
}

}  // namespace detect

namespace detect {
namespace {

bool blankBetween(std::string_view text, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (text[i] != ' ' && text[i] != '\t') return false;
    return true;
}

// Where a new line goes after text that ends at `end`: the start of the next line, or the
// start of this one when only indentation precedes `end` (a block scalar ends there).
size_t lineAfter(std::string_view text, size_t end, bool& needBreak) {
    needBreak = false;
    size_t start = lineStart(text, end);
    // Spaces that end the text without a line break are a block scalar's last line, and may be
    // its text: the new line goes after them.
    bool lastLine = end == text.size() && start < end;
    if (end > 0 && !lastLine && blankBetween(text, start, end)) return start;
    size_t next = nextLine(text, end);
    needBreak = next == text.size() && (next == 0 || (text[next - 1] != '\n' && text[next - 1] != '\r'));
    return next;
}

// Whether an item added before the closing bracket of a flow collection needs a comma first:
// it does unless the collection is empty or already ends with one.
bool needsComma(std::string_view text, const yamlDoc& doc, const yamlNode& flow) {
    if (flow.kids.empty()) return false;
    size_t from = flow.open;
    for (size_t k : flow.kids) from = std::max(from, doc.nodes[k].lastEnd);
    char last = 0;
    for (size_t i = from; i < flow.close; ++i) {
        char c = text[i];
        if (c == '#') {  // nothing but comments and punctuation lies here
            while (i < flow.close && text[i] != '\n' && text[i] != '\r') ++i;
            continue;
        }
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') last = c;
    }
    return last != ',';
}

void appendToFlow(yamlDoc& doc, const yamlNode& flow, const std::string& item) {
    std::string_view text = doc.text;
    std::string prefix;
    if (needsComma(text, doc, flow)) prefix = ", ";
    else if (flow.close > 0 && text[flow.close - 1] == ',') prefix = " ";
    doc.edits.push_back({flow.close, 0, prefix + item});
}

// The new line ends as the document's lines do, so a CR LF file stays one.
void appendLine(yamlDoc& doc, size_t after, int column, const std::string& line) {
    bool needBreak = false;
    size_t at = lineAfter(doc.text, after, needBreak);
    std::string br(lineBreakOf(doc.text));
    doc.edits.push_back({at, 0, (needBreak ? br : "") + std::string(static_cast<size_t>(column), ' ') + line + br});
}

bool isNull(const yamlNode& n) {
    if (n.kind != yamlNode::Kind::scalar) return false;
    if (!n.placed) return true;
    return n.style == yamlNode::Style::plain &&
           (n.text == "~" || n.text == "null" || n.text == "Null" || n.text == "NULL" || n.text.empty());
}

}  // namespace

core::Result<std::string> PublishPort(std::string_view compose, std::string_view service, int64_t hostPort, int64_t containerPort) {
    auto parsed = parseYAML(compose);
    if (!parsed) return core::fail("not valid YAML");
    yamlDoc& doc = *parsed;
    auto notFound = [&] { return core::fail(fmt::format("service {} not found", core::quote(service))); };

    using Kind = yamlNode::Kind;
    if (doc.top().kind != Kind::mapping) return notFound();
    auto services = doc.lookup(0, "services");
    if (!services || doc.nodes[*services].kind != Kind::mapping) return notFound();
    auto svcIndex = doc.lookup(*services, service);
    if (!svcIndex || doc.nodes[*svcIndex].kind != Kind::mapping) return notFound();
    const yamlNode& svc = doc.nodes[*svcIndex];

    std::string mapping = fmt::format("127.0.0.1:{}:{}", hostPort, containerPort);
    std::string quoted = "\"" + mapping + "\"";
    std::string newPorts = "[" + quoted + "]";

    auto portsIndex = doc.lookup(*svcIndex, "ports");
    if (!portsIndex) {
        if (svc.flow) appendToFlow(doc, svc, "ports: " + newPorts);
        else appendLine(doc, svc.lastEnd, svc.column, "ports: " + newPorts);
        return encode(doc);
    }
    const yamlNode& ports = doc.nodes[*portsIndex];
    if (isNull(ports)) {
        // "ports:" with nothing after it would otherwise publish nothing and say nothing.
        if (ports.placed) {
            doc.edits.push_back({ports.start, ports.end - ports.start, newPorts});
        } else {
            auto& keyNode =
                doc.nodes[svc.kids[static_cast<size_t>(std::find(svc.kids.begin(), svc.kids.end(), *portsIndex) - svc.kids.begin() - 1)]];
            size_t colon = doc.text.find(':', keyNode.end);
            if (svc.flow && (colon == std::string::npos || colon > ports.start)) {
                // A key alone in a flow mapping (`{ports}`) has no colon of its own: the colon
                // found is another key's.
                doc.edits.push_back({keyNode.lastEnd, 0, ": " + newPorts});
                return encode(doc);
            }
            if (colon == std::string::npos) return core::fail("not valid YAML");
            // After the anchor or tag the empty value may carry: they then name the list.
            doc.edits.push_back({std::max(colon + 1, ports.lastEnd), 0, " " + newPorts});
        }
        return encode(doc);
    }
    if (ports.kind != Kind::sequence) return core::fail(fmt::format("service {}: ports is not a list", core::quote(service)));

    std::string suffix = ":" + std::to_string(containerPort);
    for (size_t k : ports.kids) {
        const yamlNode& item = doc.nodes[k];
        if (item.kind != Kind::scalar || !item.placed) continue;
        std::string_view value = item.text;
        while (value.ends_with('\n')) value.remove_suffix(1);  // a block scalar's final line break
        if (!value.ends_with(suffix)) continue;
        if (item.style == yamlNode::Style::literal || item.style == yamlNode::Style::folded) {
            // The indicator line stays; the content lines become the new text, blank lines after them stay.
            size_t content = nextLine(doc.text, item.start);
            if (content == doc.text.size()) return core::fail("not valid YAML");
            size_t last = item.end;
            while (last > content && std::string_view(" \t\r\n").find(doc.text[last - 1]) != std::string_view::npos) --last;
            // The indentation of the first line with text: blank lines before it say nothing.
            size_t indent = 0;
            for (size_t line = content; line < last; line = nextLine(doc.text, line)) {
                indent = 0;
                while (line + indent < doc.text.size() && doc.text[line + indent] == ' ') ++indent;
                char c = line + indent < doc.text.size() ? doc.text[line + indent] : '\n';
                if (c != '\n' && c != '\r') break;
            }
            // With an indentation indicator (`|1`) the content may start further in than its
            // indentation: those leading spaces are text, and the new line must not keep them.
            std::string_view rest = value;
            while (!rest.empty()) {
                size_t eol = rest.find('\n');
                std::string_view line = rest.substr(0, eol);
                if (line.find_first_not_of(' ') != std::string_view::npos) {
                    indent -= std::min(indent, line.find_first_not_of(' '));
                    break;
                }
                rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
            }
            bool needBreak = false;
            size_t stop = lineAfter(doc.text, last, needBreak);
            // The new line ends with the break it replaces: in a text of mixed breaks, the
            // document's own could join the next one into a single CR LF.
            std::string_view lineBreak = lineBreakOf(doc.text);
            if (stop > content && (doc.text[stop - 1] == '\n' || doc.text[stop - 1] == '\r'))
                lineBreak = stop - content >= 2 && doc.text.compare(stop - 2, 2, "\r\n") == 0
                                ? std::string_view(doc.text).substr(stop - 2, 2)
                                : std::string_view(doc.text).substr(stop - 1, 1);
            doc.edits.push_back({content, stop - content, std::string(indent, ' ') + mapping + std::string(lineBreak)});
        } else {
            // Plain and quoted items keep their quotation marks; the new text needs no escapes.
            doc.edits.push_back({item.start, item.end - item.start, mapping});
        }
        return encode(doc);
    }
    if (ports.flow) appendToFlow(doc, ports, quoted);
    else appendLine(doc, ports.lastEnd, ports.column, "- " + quoted);
    return encode(doc);
}

}  // namespace detect
