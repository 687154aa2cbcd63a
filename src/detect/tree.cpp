#include "detect/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/files.hpp"
#include "core/text.hpp"

namespace detect {
namespace {

Tree::Kind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return Tree::Kind::file;
    if (S_ISDIR(mode)) return Tree::Kind::folder;
    return Tree::Kind::other;
}

// Matches one path element against one pattern element made of literals, "*" and "?".
bool matchElement(std::string_view pat, std::string_view name) {
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || pat[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

}  // namespace

bool isClean(std::string_view p) {
    if (p.empty() || p.front() == '/' || p.back() == '/') return false;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        std::string_view element = p.substr(start, end - start);
        if (element.empty() || element == "." || element == "..") return p == ".";
        start = end + 1;
    }
    return true;
}

std::optional<std::string> inside(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    if (isClean(path)) return std::string(path);
    std::string clean = core::cleanPath(std::string(path));
    if (clean.front() == '/' || clean == ".." || clean.starts_with("../")) return std::nullopt;
    return clean;
}

std::optional<std::string_view> cleanView(std::string_view path, std::optional<std::string>& cleaned) {
    if (isClean(path) && path.find('\0') == std::string_view::npos) return path;
    cleaned = inside(path);
    if (!cleaned) return std::nullopt;
    return std::string_view(*cleaned);
}

// --- DirTree ---

namespace {

// A path on disk, NUL-terminated; built on the stack when it is as short as most are, since
// every file-system call of an analysis makes one.
class diskPath {
public:
    diskPath(std::string_view root, std::string_view rel) {
        size_t n = rel == "." ? root.size() : root.size() + 1 + rel.size();
        char* out = short_;
        if (n >= sizeof short_) {
            long_.resize(n);
            out = long_.data();
        }
        std::memcpy(out, root.data(), root.size());
        if (rel != ".") {
            out[root.size()] = '/';
            std::memcpy(out + root.size() + 1, rel.data(), rel.size());
        }
        out[n] = '\0';
    }
    const char* get() const { return long_.empty() ? short_ : long_.c_str(); }

private:
    char short_[256];
    std::string long_;
};

// The path on disk of a path of the tree; none when it leaves the tree.
std::optional<diskPath> onDisk(const std::string& root, std::string_view path) {
    std::optional<std::string> cleaned;
    auto rel = cleanView(path, cleaned);
    if (!rel) return std::nullopt;
    return diskPath(root, *rel);
}

}  // namespace

DirTree::DirTree(std::string root) : root_(std::move(root)) {}

Tree::Kind DirTree::stat(std::string_view path) const {
    auto f = onDisk(root_, path);
    struct stat st;
    if (!f || ::stat(f->get(), &st) != 0) return Kind::none;
    return kindOf(st.st_mode);
}

std::optional<std::string> DirTree::read(std::string_view path, size_t limit) const {
    auto f = onDisk(root_, path);
    if (!f) return std::nullopt;
    // Non-blocking open so that a named pipe or device never hangs detection; only regular
    // files are read.
    core::Fd fd(::open(f->get(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // One read, as much as the limit allows: a file growing meanwhile is read as it was.
    size_t size = static_cast<size_t>(st.st_size);
    size_t room = std::min(limit, size < limit ? size + 4096 : limit);
    auto readInto = [&](char* buf) {
        ssize_t n;
        do {
            n = ::read(fd.get(), buf, room);
        } while (n < 0 && errno == EINTR);
        return n > 0 ? static_cast<size_t>(n) : 0;
    };
    // A small file goes through the stack, so that the text kept is no larger than the file.
    if (char small[16384]; room <= sizeof small) return std::string(small, readInto(small));
    std::string out;
    out.resize_and_overwrite(room, [&](char* buf, size_t) { return readInto(buf); });
    return out;
}

std::optional<std::string> DirTree::readListedFile(std::string_view path, size_t limit) const {
    auto f = onDisk(root_, path);
    if (!f) return std::nullopt;
    // Listed as a regular file, so no fstat: it is a tenth of the cost of reading a small file.
    // Not following a link keeps a file swapped for one since the listing from pointing the
    // read at a device; a pipe put in its place reads as empty, as it does not block.
    core::Fd fd(::open(f->get(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    auto readInto = [&](char* buf, size_t room) -> std::optional<size_t> {
        ssize_t n;
        do {
            n = ::read(fd.get(), buf, room);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return std::nullopt;
        return static_cast<size_t>(n);
    };
    char small[16384];
    size_t room = std::min(limit, sizeof small);
    auto n = readInto(small, room);
    if (!n) return std::nullopt;
    std::string out(small, *n);
    // Only a full first read can have more behind it; reads stop at the first short one, as a
    // single read of the whole file would.
    while (*n == room && out.size() < limit) {
        room = std::min(limit - out.size(), std::max(out.size(), sizeof small));
        size_t had = out.size();
        out.resize_and_overwrite(had + room, [&](char* buf, size_t) {
            n = readInto(buf + had, room);
            return had + n.value_or(0);
        });
        if (!n) return std::nullopt;
    }
    return out;
}

std::vector<Entry> DirTree::list(std::string_view path) const {
    std::vector<Entry> out;
    auto f = onDisk(root_, path);
    if (!f) return out;
    auto listed = core::listDir(f->get());
    if (!listed) return out;
    out.reserve(listed->size());
    for (auto& e : *listed) out.push_back({std::move(e.name), e.isDir, e.isFile});
    return out;
}

// --- MapTree ---

MapTree::MapTree(std::initializer_list<std::pair<const std::string, std::string>> files) {
    for (auto& [path, content] : files) add(path, content);
}

void MapTree::add(const std::string& path, std::string content) {
    if (auto p = inside(path)) files_[*p] = std::move(content);
}

void MapTree::addFolder(const std::string& path) {
    if (auto p = inside(path)) folders_.insert(*p);
}

Tree::Kind MapTree::stat(std::string_view path) const {
    auto clean = inside(path);
    if (!clean) return Kind::none;
    const std::string& p = *clean;
    if (p == "." || folders_.count(p)) return Kind::folder;
    if (files_.count(p)) return Kind::file;
    std::string prefix = p + "/";
    auto inPrefix = [&](const std::string& k) { return k.compare(0, prefix.size(), prefix) == 0; };
    auto f = files_.lower_bound(prefix);
    if (f != files_.end() && inPrefix(f->first)) return Kind::folder;
    auto d = folders_.lower_bound(prefix);
    if (d != folders_.end() && inPrefix(*d)) return Kind::folder;
    return Kind::none;
}

std::optional<std::string> MapTree::read(std::string_view path, size_t limit) const {
    auto p = inside(path);
    if (!p) return std::nullopt;
    auto it = files_.find(*p);
    if (it == files_.end()) return std::nullopt;
    return it->second.substr(0, limit);
}

std::vector<Entry> MapTree::list(std::string_view path) const {
    auto clean = inside(path);
    if (!clean) return {};
    const std::string& p = *clean;
    std::string prefix = p == "." ? "" : p + "/";
    std::map<std::string, bool> entries;
    auto collect = [&](const std::string& k) {
        if (k.compare(0, prefix.size(), prefix) != 0 || k.size() == prefix.size()) return;
        std::string rest = k.substr(prefix.size());
        size_t slash = rest.find('/');
        if (slash == std::string::npos) entries.emplace(rest, false);
        else entries[rest.substr(0, slash)] = true;
    };
    for (auto& [k, v] : files_) collect(k);
    for (auto& k : folders_) {
        collect(k);
        if (k.compare(0, prefix.size(), prefix) == 0 && k.size() > prefix.size() && k.find('/', prefix.size()) == std::string::npos)
            entries[k.substr(prefix.size())] = true;
    }
    std::vector<Entry> out;
    for (auto& [name, folder] : entries) out.push_back({name, folder, !folder});
    return out;
}

// --- glob ---

std::vector<std::string> glob(const Tree& tree, std::string_view dir, std::string_view pattern) {
    auto start = inside(dir);
    if (!start) return {};
    std::vector<std::string> current = {*start};
    for (auto& element : core::split(pattern, "/")) {
        if (element.empty()) continue;
        std::vector<std::string> next;
        for (auto& base : current) {
            auto child = [&](const std::string& name) { return base == "." ? name : base + "/" + name; };
            if (!hasWildcard(element)) {
                if (tree.stat(child(element)) != Tree::Kind::none) next.push_back(child(element));
                continue;
            }
            for (auto& e : tree.list(base))
                if (matchElement(element, e.name)) next.push_back(child(e.name));
        }
        current = std::move(next);
    }
    return current;
}

}  // namespace detect
