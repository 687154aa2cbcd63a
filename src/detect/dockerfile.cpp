#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "detect/patterns.hpp"
#include "detect/project.hpp"
#include "detect/yaml_doc.hpp"

namespace detect {
namespace {

// Base images whose own default command is a shell, an interpreter or nothing: a container of
// such an image with no command of its own stops at once.
// clang-format off
constexpr const char* bareImages[] = {
    "alpine", "amazoncorretto", "buildpack-deps", "busybox", "debian", "denoland/deno", "eclipse-temurin",
    "elixir", "golang", "node", "openjdk", "oven/bun", "perl", "python", "ruby", "rust", "scratch", "ubuntu",
};
// clang-format on

// The image's repository name without registry, "library/", tag or digest.
std::string imageName(std::string ref) {
    ref = core::lower(ref);
    if (size_t at = ref.find('@'); at != std::string::npos) ref.resize(at);
    if (size_t colon = ref.rfind(':'); colon != std::string::npos && ref.find('/', colon) == std::string::npos) ref.resize(colon);
    for (const char* prefix : {"docker.io/", "index.docker.io/", "library/"})
        if (ref.starts_with(prefix)) ref.erase(0, std::string_view(prefix).size());
    return ref;
}

struct stage {
    std::string base;   // as written after FROM
    std::string alias;  // lower case
    bool command = false;
};

// The stages of a Dockerfile, continued lines joined.
std::vector<stage> stagesOf(std::string_view text) {
    std::vector<stage> out;
    std::string logical;
    auto take = [&](std::string line) {
        std::replace(line.begin(), line.end(), '\t', ' ');
        auto words = core::split(trimSpace(line), " ");
        std::erase_if(words, [](const std::string& w) { return w.empty(); });
        if (words.empty() || words[0].starts_with("#")) return;
        std::string op = core::lower(words[0]);
        if (op == "from") {
            stage s;
            size_t i = 1;
            while (i < words.size() && words[i].starts_with("--")) ++i;
            if (i < words.size()) s.base = words[i];
            if (i + 2 < words.size() && core::lower(words[i + 1]) == "as") s.alias = core::lower(words[i + 2]);
            out.push_back(s);
        } else if ((op == "cmd" || op == "entrypoint") && !out.empty()) {
            out.back().command = true;
        }
    };
    for (auto& raw : core::split(text, "\n")) {
        std::string_view line = raw;
        if (line.ends_with("\r")) line.remove_suffix(1);
        if (logical.empty() && trimSpace(line).starts_with("#")) continue;
        if (line.ends_with("\\")) {
            logical += std::string(line.substr(0, line.size() - 1)) + " ";
            continue;
        }
        take(logical + std::string(line));
        logical.clear();
    }
    if (!logical.empty()) take(logical);
    return out;
}

// Whether the image the Dockerfile builds has a command, and the outside image it starts from.
struct imageCommand {
    bool known = false;  // the file has a FROM line
    bool command = false;
    std::string base;
};

imageCommand commandOf(std::string_view text) {
    std::vector<stage> stages = stagesOf(text);
    imageCommand out;
    if (stages.empty()) return out;
    out.known = true;
    // A stage built FROM an earlier one inherits its command.
    size_t at = stages.size() - 1;
    for (size_t hops = 0; hops < stages.size(); ++hops) {
        if (stages[at].command) {
            out.command = true;
            return out;
        }
        std::string from = core::lower(stages[at].base);
        size_t earlier = at;
        for (size_t k = 0; k < at; ++k)
            if (!stages[k].alias.empty() && stages[k].alias == from) earlier = k;
        if (earlier == at) break;
        at = earlier;
    }
    out.base = stages[at].base;
    return out;
}

// A value of a compose mapping, also where it comes through a merge key ("<<: *defaults").
std::optional<size_t> composeValue(const yamlDoc& doc, size_t mapping, std::string_view key) {
    if (auto direct = doc.lookup(mapping, key)) return direct;
    auto merged = doc.lookup(mapping, "<<");
    if (!merged) return std::nullopt;
    size_t from = *merged;
    if (doc.nodes[from].kind == yamlNode::Kind::alias) from = doc.nodes[from].target;
    if (from >= doc.nodes.size() || doc.nodes[from].kind != yamlNode::Kind::mapping) return std::nullopt;
    return doc.lookup(from, key);
}

std::string scalarOf(const yamlDoc& doc, std::optional<size_t> node) {
    if (!node || doc.nodes[*node].kind != yamlNode::Kind::scalar) return "";
    return doc.nodes[*node].text;
}

// An argument as a shell-like splitter (compose's own for a command text) reads it back.
std::string shellWord(const std::string& word) {
    static const std::string_view plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_./:=@%+,";
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
    return out + "'";
}

// A compose command: its text as written, or its list as one command line.
std::string commandText(const yamlDoc& doc, std::optional<size_t> node) {
    if (!node) return "";
    const yamlNode& n = doc.nodes[*node];
    if (n.kind == yamlNode::Kind::scalar) return std::string(trimSpace(n.text));
    if (n.kind != yamlNode::Kind::sequence) return "";
    std::vector<std::string> words;
    for (size_t kid : n.kids) {
        if (doc.nodes[kid].kind != yamlNode::Kind::scalar) return "";
        words.push_back(shellWord(doc.nodes[kid].text));
    }
    return core::join(words, " ");
}

constexpr const char* composeFiles[] = {"compose.yaml", "compose.yml", "docker-compose.yaml", "docker-compose.yml"};

struct composeCommand {
    std::string file, service, command;
};

// The command the project's compose file gives the service it builds from this folder's
// Dockerfile; of several such services, the one that publishes ports.
std::optional<composeCommand> composeCommandOf(const project& p) {
    for (auto* file : composeFiles) {
        std::string text = p.read(file);
        if (text.empty()) continue;
        auto doc = parseYAML(text);
        if (!doc || doc->nodes.empty() || doc->top().kind != yamlNode::Kind::mapping) return std::nullopt;
        auto services = doc->lookup(0, "services");
        if (!services || doc->nodes[*services].kind != yamlNode::Kind::mapping) return std::nullopt;
        std::optional<composeCommand> chosen;
        bool published = false;
        const auto& kids = doc->nodes[*services].kids;
        for (size_t k = 0; k + 1 < kids.size(); k += 2) {
            size_t svc = kids[k + 1];
            if (doc->nodes[svc].kind != yamlNode::Kind::mapping) continue;
            auto build = composeValue(*doc, svc, "build");
            if (!build) continue;
            std::string context = ".", dockerfile = "Dockerfile";
            if (doc->nodes[*build].kind == yamlNode::Kind::mapping) {
                if (auto c = doc->lookup(*build, "context")) context = scalarOf(*doc, c);
                if (auto d = doc->lookup(*build, "dockerfile")) dockerfile = scalarOf(*doc, d);
            } else {
                context = scalarOf(*doc, build);
            }
            if (context != "." && context != "./") continue;
            if (dockerfile != "Dockerfile" && dockerfile != "./Dockerfile") continue;
            std::string entry = commandText(*doc, composeValue(*doc, svc, "entrypoint"));
            std::string command = commandText(*doc, composeValue(*doc, svc, "command"));
            std::string line = entry.empty() ? command : command.empty() ? entry : entry + " " + command;
            bool ports = composeValue(*doc, svc, "ports").has_value();
            if (!chosen || (ports && !published)) {
                chosen = composeCommand{file, doc->nodes[kids[k]].text, line};
                published = ports;
            }
        }
        return chosen;
    }
    return std::nullopt;
}

// An image with no command of its own runs the command the project's compose file gives it;
// failing that, the user hears that it would stop at once.
void ownCommand(project& p, const std::string& dockerfile) {
    imageCommand image = commandOf(dockerfile);
    if (!image.known || image.command) return;
    if (!p.plan.Processes.empty() && p.plan.Processes.front().Name == "app") return;
    if (auto compose = composeCommandOf(p); compose && !compose->command.empty()) {
        p.plan.Processes.insert(p.plan.Processes.begin(),
                                Process{.Name = "app",
                                        .Command = compose->command,
                                        .Reason = "the command of the " + compose->service + " service in " + compose->file});
        return;
    }
    std::string name = imageName(image.base);
    for (auto* bare : bareImages)
        if (name == bare) {
            p.warn("Your Dockerfile has no CMD or ENTRYPOINT, and its base image " + image.base +
                   " starts no app; add a CMD line that starts it.");
            return;
        }
}

}  // namespace

void existingDockerfile(project& p) {
    std::string text = p.read("Dockerfile");
    if (text.empty()) return;
    p.dockerfile.clear();
    if (p.plan.Stack == "unknown") {
        p.plan.Stack = "dockerfile";
        p.plan.Confidence = "medium";
    }
    // The number of the first match of `pattern` in the Dockerfile.
    auto portBy = [&](const RE2& pattern) -> std::optional<int64_t> {
        std::string digits;
        int64_t port = 0;
        if (!RE2::PartialMatch(text, pattern, &digits)) return std::nullopt;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return port;
    };
    if (auto exposed = portBy(patterns::exposePort())) p.port = *exposed;
    // The app listens where the image's own PORT says; a PORT of the plan would override it at
    // run time, so the plan takes the Dockerfile's value instead of its reading of the source.
    if (auto own = portBy(patterns::envPort()); own && *own > 0 && *own <= 65535) {
        p.port = *own;
        if (p.plan.Env.count("PORT")) p.env("PORT", std::to_string(*own));
    }
    if (p.port != 0) {
        p.warn(fmt::format("Using the project's own Dockerfile; it must serve HTTP on port {}.", p.port));
    } else {
        p.port = 8080;
        p.warn("Your Dockerfile has no EXPOSE line; Keelpost assumes the app listens on port 8080.");
    }
    ownCommand(p, text);
}

}  // namespace detect
