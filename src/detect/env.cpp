#include "detect/project.hpp"

namespace detect {
namespace {

// A line longer than this (without its line feed) ends the reading, as a line scanner with a
// 64 KiB buffer would.
constexpr size_t maxLine = 64 * 1024 - 1;

constexpr const char* exampleFiles[] = {".env.example", ".env.sample", ".env.dist", "example.env"};

// A valid environment variable name: an upper-case letter, then upper-case letters, digits and
// underscores.
bool envName(std::string_view name) {
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// A name that looks like a secret's.
bool secretName(std::string_view name) {
    for (std::string_view suffix : {"_KEY", "_SECRET", "_TOKEN", "_PASSWORD", "_PASS", "_DSN"})
        if (name.ends_with(suffix)) return true;
    return name.starts_with("SECRET") || name.starts_with("API_KEY");
}

}  // namespace

const envFile& project::envExample() const {
    if (auto kept = fsys->envs.find(dir); kept != fsys->envs.end()) return kept->second;
    envFile& out = fsys->envs[dir];
    std::string_view text;
    for (auto* name : exampleFiles) {
        text = this->text(name);
        if (!text.empty()) break;
    }
    std::string_view rest = withoutBOM(text);
    if (!rest.empty()) out.names.reserve(16);
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (line.size() > maxLine) break;
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        line = trimSpace(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.starts_with("export ")) line.remove_prefix(7);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = line.substr(0, eq);
        if (!envName(name)) continue;
        std::string_view value = trimSpace(line.substr(eq + 1));
        while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
        auto [kept, added] = out.values.try_emplace(std::string(name));
        if (added) out.names.push_back(kept->first);
        kept->second.assign(value);
    }
    return out;
}

bool project::sqliteFile(const std::string& databaseURL, std::set<std::string>& handled) {
    if (!databaseURL.starts_with("file:") && !databaseURL.starts_with("sqlite:")) return false;
    warn("DATABASE_URL names an SQLite file (" + databaseURL + "); its data is lost with every deployment unless the file is on a volume.");
    handled.insert("DATABASE_URL");
    return true;
}

void project::bindDatabase(const std::string& type, const std::string& name, std::set<std::string>& handled) {
    // Two databases cannot share one binding name: the second is bound under its type.
    std::string binding = "db";
    for (auto& s : plan.Services)
        if (s.Binding == "db" && s.Type != type) binding = type;
    addService({.Type = type, .Binding = binding, .Reason = name});
    addSecret({.Name = name, .Source = "binding", .Required = true, .Reason = "from the database binding"});
    handled.insert(name);
}

void project::otherDatabases(const envFile& example, std::set<std::string>& handled) {
    if (example.lists("POSTGRES_URL")) bindDatabase("postgresql", "POSTGRES_URL", handled);
    for (auto* name : {"MONGO_URL", "MONGODB_URI", "MONGO_URI"})
        if (example.lists(name)) bindDatabase("mongodb", name, handled);
}

void project::askSecrets(const envFile& example, const std::function<bool(const std::string&)>& handled) {
    for (auto& name : example.names) {
        if (handled(name)) continue;
        if (!secretName(name)) continue;
        addSecret({.Name = name, .Source = "ask", .Required = false, .Reason = "listed in .env.example"});
    }
}

}  // namespace detect
