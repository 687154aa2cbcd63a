/*
 * Reads the variables listed in a project's example environment file and turns them into plan
 * entries: services, bindings and secrets. The file is parsed once per folder and kept in the
 * shared tree, so later callers get the same parsed result. Callers pass a set of handled names
 * through the database steps first and ask for the remaining secret-looking names last, because
 * that final step skips whatever was already dealt with.
 */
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
    static constexpr std::string_view suffixes[] = {"_KEY", "_SECRET", "_TOKEN", "_PASSWORD", "_PASS", "_DSN"};
    for (auto suffix : suffixes)
        if (name.ends_with(suffix)) return true;
    return name.starts_with("SECRET") || name.starts_with("API_KEY");
}

}  // namespace

// The names and values are views into text_, so text_ must stay unchanged once parsing has begun.
// Lines without "=" or with an unacceptable name are skipped, not reported as errors.
envFile::envFile(std::string_view text) {
    text = withoutBOM(text);
    text_.assign(text.begin(), text.end());
    std::string_view rest(text_.data(), text_.size());
    // Beyond this many names a duplicate is looked up by hash rather than name by name.
    constexpr size_t searchedInOrder = 32;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // The length is checked before the carriage return is removed. A line of 65536 bytes ends
        // the loop: variables found earlier stay, and everything from that line on is ignored.
        if (line.size() > maxLine) break;
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        line = trimSpace(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.starts_with("export ")) line.remove_prefix(7);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = line.substr(0, eq);
        // The name is not trimmed, so "PORT =1" is dropped because of the space before "=".
        if (!envName(name)) continue;
        // Quotation marks are then stripped from each end independently, matched or not. A
        // trailing remark is kept: A=1 # x yields "1 # x".
        std::string_view value = trimSpace(line.substr(eq + 1));
        while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
        // A later line gives the name its value; the name keeps its first place.
        if (size_t seen = position(name); seen != npos) {
            variables_[seen].value = value;
            continue;
        }
        if (variables_.empty()) variables_.reserve(16);
        variables_.push_back({name, value});
        // The 32nd name puts all 32 into the index, and each later one adds itself. The index must
        // be empty or complete, since position() stops scanning the list once it has entries.
        if (variables_.size() == searchedInOrder) {
            for (uint32_t i = 0; i < variables_.size(); ++i) index_.emplace(variables_[i].name, i);
        } else if (variables_.size() > searchedInOrder) {
            index_.emplace(name, static_cast<uint32_t>(variables_.size() - 1));
        }
    }
}

size_t envFile::position(std::string_view name) const {
    if (!index_.empty()) {
        auto at = index_.find(name);
        return at == index_.end() ? npos : at->second;
    }
    for (size_t i = 0; i < variables_.size(); ++i)
        if (variables_[i].name == name) return i;
    return npos;
}

const envFile& project::envExample() const {
    // Folders with no example text are kept too, as an empty result, so the names are not tried
    // again.
    if (auto kept = fsys->envs.find(dir); kept != fsys->envs.end()) return kept->second;
    std::string_view text;
    for (auto* name : exampleFiles) {
        text = this->text(name);
        if (!text.empty()) break;
    }
    return fsys->envs.emplace(dir, envFile(text)).first->second;
}

// An empty or server URL returns false and leaves handled untouched, so the caller can go on to
// bind a database.
bool project::sqliteFile(const std::string& databaseURL, nameSet& handled) {
    if (!databaseURL.starts_with("file:") && !databaseURL.starts_with("sqlite:")) return false;
    warn("DATABASE_URL names an SQLite file (" + databaseURL + "); its data is lost with every deployment unless the file is on a volume.");
    handled.insert("DATABASE_URL");
    return true;
}

void project::bindDatabase(const std::string& type, const std::string& name, nameSet& handled) {
    // Two databases cannot share one binding name: the second is bound under its type.
    std::string binding = "db";
    // With a postgresql service already on "db", a mongodb one is bound as "mongodb"; a second
    // postgresql one still uses "db".
    for (auto& s : plan.Services)
        if (s.Binding == "db" && s.Type != type) binding = type;
    addService({.Type = type, .Binding = binding, .Reason = name});
    addSecret({.Name = name, .Source = "binding", .Required = true, .Reason = "from the database binding"});
    handled.insert(name);
}

void project::otherDatabases(const envFile& example, nameSet& handled) {
    if (example.lists("POSTGRES_URL")) bindDatabase("postgresql", "POSTGRES_URL", handled);
    for (auto* name : {"MONGO_URL", "MONGODB_URI", "MONGO_URI"})
        if (example.lists(name)) bindDatabase("mongodb", name, handled);
}

void project::askSecrets(const envFile& example, const std::function<bool(std::string_view)>& handled) {
    for (auto& [name, value] : example.variables()) {
        if (handled(name)) continue;
        if (!secretName(name)) continue;
        // Being optional, these "ask" entries are left out of the environment that compose()
        // writes.
        addSecret({.Name = std::string(name), .Source = "ask", .Required = false, .Reason = "listed in .env.example"});
    }
}

}  // namespace detect
