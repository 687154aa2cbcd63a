#include <algorithm>

#include "detect/project.hpp"

namespace detect {
namespace {

// The folder holding a clean path, and the path's last element.
std::pair<std::string_view, std::string_view> split(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {".", path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// The entry of that name in a listing, which is in name order.
const Entry* entryNamed(const std::vector<Entry>& entries, std::string_view name) {
    auto e = std::lower_bound(entries.begin(), entries.end(), name, [](const Entry& a, std::string_view b) { return a.name < b; });
    return e == entries.end() || e->name != name ? nullptr : &*e;
}

}  // namespace

analysisTree::analysisTree(const Tree& inner) : inner_(inner) {}

analysisTree::pathInfo* analysisTree::info(std::string_view path) const {
    auto at = paths_.find(path);
    return at == paths_.end() ? nullptr : &at->second;
}

analysisTree::pathInfo& analysisTree::add(std::string_view& clean, std::optional<std::string>& cleaned) const {
    auto at = paths_.try_emplace(cleaned ? std::move(*cleaned) : std::string(clean)).first;
    clean = at->first;
    return at->second;
}

std::optional<Tree::Kind> analysisTree::known(std::string_view path, const pathInfo* at) const {
    if (at && at->kind) return at->kind;
    // Only a folder lists any entries.
    if (at && at->entries && !at->entries->empty()) return Kind::folder;
    if (path == ".") return std::nullopt;
    auto [folder, name] = split(path);
    const pathInfo* up = info(folder);
    // An empty listing may be a folder that could not be listed: it proves nothing.
    if (up && up->entries && !up->entries->empty()) {
        auto e = entryNamed(*up->entries, name);
        if (!e) return Kind::none;
        if (e->folder) return Kind::folder;
        if (e->file) return Kind::file;
        // A link is listed as itself: only what it points to says what it is.
        return std::nullopt;
    }
    // Nothing is below a path that is missing or is a file.
    auto above = known(folder, up);
    if (above && (*above == Kind::none || *above == Kind::file)) return Kind::none;
    return std::nullopt;
}

Tree::Kind analysisTree::stat(std::string_view path) const {
    std::optional<std::string> cleaned;
    auto clean = cleanView(path, cleaned);
    if (!clean) return Kind::none;
    pathInfo* at = info(*clean);
    // What the listings tell is not kept again: asking them costs less than keeping it.
    if (auto k = known(*clean, at)) return *k;
    Kind kind = at && at->read && at->read->text ? Kind::file : inner_.stat(*clean);
    (at ? *at : add(*clean, cleaned)).kind = kind;
    return kind;
}

const analysisTree::readEntry* analysisTree::kept(std::string_view path, size_t limit) const {
    std::optional<std::string> cleaned;
    auto clean = cleanView(path, cleaned);
    if (!clean) return nullptr;
    pathInfo* at = info(*clean);
    if (at && at->read) {
        const readEntry& kept = *at->read;
        // A text shorter than the limit it was read with is the whole file.
        if (limit <= kept.limit || !kept.text || kept.text->size() < kept.limit) return &kept;
    }
    // What is known to be missing, or not a file, has no text; the listings tell it again at
    // less cost than keeping it.
    static const readEntry none{readLimit, std::nullopt};
    auto k = known(*clean, at);
    if (k && *k != Kind::file) return &none;
    pathInfo& entry = at ? *at : add(*clean, cleaned);
    entry.read = readEntry{limit, std::nullopt};
    entry.read->text = listedFile(*clean) ? inner_.readListedFile(*clean, limit) : inner_.read(*clean, limit);
    return &*entry.read;
}

std::optional<std::string> analysisTree::read(std::string_view path, size_t limit) const {
    const readEntry* kept = this->kept(path, limit);
    if (!kept || !kept->text) return std::nullopt;
    return kept->text->substr(0, limit);
}

bool analysisTree::listedFile(std::string_view path) const {
    auto [folder, name] = split(path);
    const pathInfo* up = info(folder);
    if (!up || !up->entries) return false;
    auto e = entryNamed(*up->entries, name);
    return e && e->file;
}

const std::vector<Entry>& analysisTree::entries(std::string_view path) const {
    static const std::vector<Entry> none;
    std::optional<std::string> cleaned;
    auto clean = cleanView(path, cleaned);
    if (!clean) return none;
    pathInfo* at = info(*clean);
    if (at && at->entries) return *at->entries;
    pathInfo& entry = at ? *at : add(*clean, cleaned);
    // An empty listing proves nothing to known(), so it can stand before it is filled.
    entry.entries.emplace();
    auto k = known(*clean, &entry);
    if (!k || (*k != Kind::none && *k != Kind::file)) *entry.entries = inner_.list(*clean);
    return *entry.entries;
}

std::vector<Entry> analysisTree::list(std::string_view path) const { return entries(path); }

std::string_view analysisTree::text(std::string_view path) const {
    const readEntry* kept = this->kept(path, readLimit);
    if (!kept || !kept->text) return {};
    return std::string_view(*kept->text).substr(0, readLimit);
}

template <class T>
const analysisTree::decodedFile<T>& analysisTree::decoded(auto& kept, const std::string& path) const {
    auto it = kept.find(path);
    if (it == kept.end()) {
        decodedFile<T> value;
        std::string_view file = text(path);
        value.ok = !file.empty() && decodeJSON(withoutBOM(file), value.record);
        it = kept.emplace(path, std::move(value)).first;
    }
    return it->second;
}

const packageJSON* analysisTree::package(const std::string& path) const {
    auto& kept = decoded<packageJSON>(packages_, path);
    return kept.ok ? &kept.record : nullptr;
}

const composerJSON* analysisTree::composer(const std::string& path) const {
    auto& kept = decoded<composerJSON>(composers_, path);
    return kept.ok ? &kept.record : nullptr;
}

const std::vector<std::string>& analysisTree::declaredWorkspaces(const std::string& path) const {
    return decoded<packageJSON>(packages_, path).record.Workspaces;
}

}  // namespace detect
