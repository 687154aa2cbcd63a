#pragma once
// The read-only file tree detection looks at. Paths are relative with "/" separators; a path
// that would leave the tree's root ("..", a leading "/") names nothing.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace detect {

struct Entry {
    std::string name;
    bool folder = false;
    // A regular file itself, not a link to one: what is there needs no further look.
    bool file = false;
};

class Tree {
public:
    enum class Kind { none, file, folder, other };

    virtual ~Tree() = default;

    // What is at the path (links followed).
    virtual Kind stat(std::string_view path) const = 0;
    // At most `limit` bytes of a regular file; none when it cannot be opened or is not a file.
    virtual std::optional<std::string> read(std::string_view path, size_t limit) const = 0;
    // The folder's entries in name order; empty when it cannot be listed.
    virtual std::vector<Entry> list(std::string_view path) const = 0;
    // As read, for a path its folder's listing showed as a regular file itself (not a link):
    // a tree may then skip looking at what it opened.
    virtual std::optional<std::string> readListedFile(std::string_view path, size_t limit) const { return read(path, limit); }
};

// The path cleaned ("." for the root), or none when it leads outside the root.
std::optional<std::string> inside(std::string_view path);
// As inside(), without a copy: a view of the path itself when it is already clean (most are),
// else of `cleaned`.
std::optional<std::string_view> cleanView(std::string_view path, std::optional<std::string>& cleaned);
// Already in the form cleaning gives: no empty, "." or ".." elements and no slash at either end.
bool isClean(std::string_view path);

// A tree over a folder of the file system.
class DirTree final : public Tree {
public:
    explicit DirTree(std::string root);
    Kind stat(std::string_view path) const override;
    std::optional<std::string> read(std::string_view path, size_t limit) const override;
    std::vector<Entry> list(std::string_view path) const override;
    std::optional<std::string> readListedFile(std::string_view path, size_t limit) const override;

private:
    std::string root_;
};

// A tree held in memory, mostly for tests: files by path, folders implied by them.
class MapTree final : public Tree {
public:
    MapTree() = default;
    MapTree(std::initializer_list<std::pair<const std::string, std::string>> files);
    void add(const std::string& path, std::string content);
    void addFolder(const std::string& path);

    Kind stat(std::string_view path) const override;
    std::optional<std::string> read(std::string_view path, size_t limit) const override;
    std::vector<Entry> list(std::string_view path) const override;

private:
    std::map<std::string, std::string> files_;
    std::set<std::string> folders_;
};

// The paths below the literal folder `dir` that match `pattern`, whose elements may hold
// "*" (any run of characters but "/") and "?" (one character). Sorted as a walk in name order
// would find them; entries of any kind match.
std::vector<std::string> glob(const Tree& tree, std::string_view dir, std::string_view pattern);

}  // namespace detect
