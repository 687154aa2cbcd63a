#pragma once
// File helpers for whole-file writes that a crash never leaves half done.

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace core {

// The system's text for an error number, lower-case as in "no such file or directory".
std::string errnoText(int err);
// "op path: reason", the usual form of a failed file operation.
Error pathError(const std::string& op, const std::string& path, int err);

// Owns a file descriptor and closes it once, when dropped or when close() is asked.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; 0, or the errno of a failed close (a write the kernel could not finish).
    int close();

private:
    void reset();
    int fd_ = -1;
};

struct dirCloser {
    void operator()(DIR* d) const;
};
// Owns a directory stream.
using Dir = std::unique_ptr<DIR, dirCloser>;

// Writes all of `data`, through short writes and interruptions; 0, or the errno that stopped it.
int writeAll(int fd, std::string_view data);

struct DirEntry {
    std::string name;
    // A link counts as what it is, not what it points to: neither a folder nor a file.
    bool isDir = false;
    bool isFile = false;  // a regular file
};

// The entries of a folder but "." and "..", in byte order of their names.
Result<std::vector<DirEntry>> listDir(const std::string& dir);
// The same for a folder open as `fd`, which is taken over; `shown` names it in errors.
Result<std::vector<DirEntry>> listDir(Fd fd, const std::string& shown);

// Creates `dir` and its missing parents with `mode`.
Result<void> makeDirs(const std::string& dir, mode_t mode);

// Writes `data` to a temporary file beside `path`, then renames it over `path`.
// The folder is created with `dirMode` when missing; the file gets `fileMode`.
Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t dirMode, mode_t fileMode);

// Reads at most `limit` bytes of a regular file; anything else (a folder, a FIFO) is refused.
Result<std::string> readFile(const std::string& path, size_t limit = SIZE_MAX);

// The folder part of a path ("." for a bare name), like Go's filepath.Dir.
std::string dirName(const std::string& path);
// The last element of a path, like Go's filepath.Base.
std::string baseName(const std::string& path);
// Joins and cleans path elements, like Go's filepath.Join.
std::string joinPath(const std::string& a, const std::string& b);
// Resolves ".", ".." and repeated separators lexically, like Go's filepath.Clean.
std::string cleanPath(const std::string& path);
// The path made absolute against the working folder, then cleaned.
Result<std::string> absPath(const std::string& path);

// The path with the part that exists resolved through links, and the missing rest as written;
// nothing when even its root cannot be resolved.
std::optional<std::string> resolvePath(const std::string& path);

// The user's home folder, or empty when it cannot be told.
std::string homeDir();

// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute (a relative one is
// invalid and ignored), else ~/.config; empty when neither is known.
std::string userConfigDir();

// True when something exists at the path (links followed).
bool exists(const std::string& path);

}  // namespace core
