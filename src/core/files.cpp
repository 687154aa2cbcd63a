/*
 * Wraps POSIX file calls so that a failure comes back as a value with its reason. Descriptors sit
 * in Fd and directory streams in Dir, so early returns close them too. An atomic write builds on
 * makeDirs and writeAll: the data goes to a new name, is synced and closed, and only then is
 * renamed into place. cleanPath gives the lexical form that dirName, joinPath and absPath build
 * on, while resolvePath asks the file system and follows links.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace core {
namespace {}  // namespace

std::string errnoText(int err) {
    std::string text = std::strerror(err);
    // Lowers the first letter only when no second capital follows: "No such file" becomes "no such
    // file", but a text that opens with an acronym stays as it is.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

Error pathError(const std::string& op, const std::string& path, int err) { return Error(op + " " + path + ": " + errnoText(err)); }

Result<void> makeDirs(const std::string& dir, mode_t mode) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(pathError("mkdir", dir, ENOTDIR));
    }
    std::string parent = dirName(dir);
    // Parents are made first, since mkdir creates one level only. The recursion ends at a folder
    // that exists, or at "." or "/".
    if (parent != dir && parent != "." && parent != "/") {
        if (auto r = makeDirs(parent, mode); !r) return r;
    }
    // EEXIST is no failure here: another process may have made the folder since the stat above.
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return fail(pathError("mkdir", dir, errno));
    return {};
}

int Fd::close() {
    if (fd_ < 0) return 0;
    // release() empties the Fd before the descriptor is closed, so a second close() or the
    // destructor can't close the same number again, which may by then belong to another file.
    int r = ::close(release());
    return r == 0 ? 0 : errno;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(release());
}

void dirCloser::operator()(DIR* d) const { closedir(d); }

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // nothing taken and no reason given: retrying would spin
        // A short write just moves the start: if 4 of 10 bytes were taken, the next round offers
        // the other 6.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

namespace {

Result<std::vector<DirEntry>> readEntries(DIR* d, const std::string& shown) {
    std::vector<DirEntry> out;
    // A project folder holds a dozen or so: room for them without growing step by step.
    out.reserve(16);
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it must be zero before each call.
        errno = 0;
        dirent* e = readdir(d);
        if (!e) {
            if (errno != 0) return fail(pathError("read", shown, errno));
            break;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = e->d_type == DT_DIR, isFile = e->d_type == DT_REG;
        // Some file systems leave the type out, so it is looked up, without following links to
        // keep a link neither folder nor file. If the lookup fails, the entry is still listed with
        // both flags false.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            bool known = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
            isDir = known && S_ISDIR(st.st_mode);
            isFile = known && S_ISREG(st.st_mode);
        }
        out.push_back({std::string(name), isDir, isFile});
    }
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

}  // namespace

Result<std::vector<DirEntry>> listDir(const std::string& dir) {
    Dir d(opendir(dir.c_str()));
    if (!d) return fail(pathError("open", dir, errno));
    return readEntries(d.get(), dir);
}

Result<std::vector<DirEntry>> listDir(Fd fd, const std::string& shown) {
    Dir d(fdopendir(fd.get()));
    // fdopendir takes the descriptor only when it succeeds; after a failure `fd` still owns it and
    // closes it on return.
    if (!d) return fail(pathError("open", shown, errno));
    fd.release();  // the stream owns it now
    return readEntries(d.get(), shown);
}

Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t dirMode, mode_t fileMode) {
    std::string dir = dirName(path);
    if (auto r = makeDirs(dir, dirMode); !r) return r;
    std::random_device rd;
    std::string tmp = path + ".tmp-" + std::to_string(rd()) + std::to_string(getpid());
    // The temporary name lies in the target's folder, so the rename stays within one file system.
    // O_EXCL makes the open fail if that name exists, even as a link, rather than write into it.
    Fd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode));
    if (!fd) return fail(pathError("open", tmp, errno));
    fchmod(fd.get(), fileMode);  // the umask must not widen or narrow what we asked for
    int err = writeAll(fd.get(), data);
    // The content has to reach the disk before the rename, or a crash could leave the final name
    // on an incomplete file.
    if (err == 0 && fsync(fd.get()) != 0) err = errno;
    // Closes whether or not the write worked, but a close error counts only when nothing failed
    // before it, so the first cause is reported.
    if (int closed = fd.close(); err == 0) err = closed;
    if (err != 0) {
        unlink(tmp.c_str());
        return fail(pathError("write", tmp, err));
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        // Kept before unlink runs, which may overwrite errno.
        int err = errno;
        unlink(tmp.c_str());
        return fail(pathError("rename", path, err));
    }
    return {};
}

Result<std::string> readFile(const std::string& path, size_t limit) {
    // Non-blocking and regular files only: a FIFO put where a settings file belongs would
    // otherwise hold the reader forever.
    Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fail(pathError("open", path, errno));
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return fail(pathError("read", path, errno));
    if (!S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return fail(pathError("read", path, EISDIR));
        return fail("read " + path + ": not a regular file");
    }
    std::string out;
    char buf[65536];
    while (out.size() < limit) {
        // Never asks for more than is left: with a limit of 100000 and full reads, the rounds ask
        // for 65536 and then 34464 bytes. A longer file is cut at the limit without an error.
        size_t want = std::min(sizeof buf, limit - out.size());
        ssize_t n = read(fd.get(), buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(pathError("read", path, errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::optional<std::string> resolvePath(const std::string& path) {
    std::string existing = path, rest;
    struct stat st;
    // Climbs to the deepest part that exists and collects the rest: for "/a/b/c" with only "/a"
    // present, `rest` grows from "c" to "b/c". lstat also stops at a dangling link, which realpath
    // then fails on, so the result is nothing instead of a path through that link.
    while (lstat(existing.c_str(), &st) != 0) {
        std::string parent = dirName(existing);
        if (parent == existing) return std::nullopt;
        rest = rest.empty() ? baseName(existing) : baseName(existing) + "/" + rest;
        existing = parent;
    }
    char* real = realpath(existing.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string out = real;
    free(real);
    return rest.empty() ? out : joinPath(out, rest);
}

namespace {

// Relative and already in the form cleaning gives: no empty, "." or ".." elements and no slash
// at either end ("." alone is clean). Most paths are, and need no work.
bool alreadyClean(std::string_view p) {
    if (p.empty() || p.front() == '/' || p.back() == '/') return false;
    if (p == ".") return true;
    // In "a//b" the second round starts at 2 and finds an empty element, so the path isn't clean.
    for (size_t start = 0; start <= p.size();) {
        size_t end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        std::string_view element = p.substr(start, end - start);
        if (element.empty() || element == "." || element == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string cleanPath(const std::string& path) {
    if (alreadyClean(path)) return path;
    if (path.empty()) return ".";
    bool rooted = path[0] == '/';
    std::vector<std::string> parts;
    for (auto& part : split(path, "/")) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." removes the element before it, so "a/b/../c" gives "a/c". With nothing to
            // remove it is dropped under a root ("/../a" gives "/a") but kept in a relative path,
            // where "../../a" must keep both.
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back("..");
            continue;
        }
        parts.push_back(part);
    }
    std::string out = (rooted ? "/" : "") + join(parts, "/");
    return out.empty() ? "." : out;
}

std::string dirName(const std::string& path) {
    size_t at = path.rfind('/');
    if (at == std::string::npos) return ".";
    // The slash stays in the cut so that "/x" gives "/" and not an empty string; cleaning drops it
    // elsewhere, as in "a/b" to "a/" to "a".
    return cleanPath(path.substr(0, at + 1));
}

std::string baseName(const std::string& path) {
    if (path.empty()) return ".";
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == "/") return "/";
    size_t at = p.rfind('/');
    return at == std::string::npos ? p : p.substr(at + 1);
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b.empty() ? "" : cleanPath(b);
    if (b.empty()) return cleanPath(a);
    // "." before a relative path adds nothing.
    if (a == "." && alreadyClean(b)) return b;
    std::string joined;
    joined.reserve(a.size() + 1 + b.size());
    joined.append(a).append(1, '/').append(b);
    if (alreadyClean(joined)) return joined;
    return cleanPath(joined);
}

Result<std::string> absPath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return cleanPath(path);
    std::vector<char> buf(4096);
    // ERANGE means the buffer is too small, so it doubles, from 4096 to 8192 and on; other errors
    // end the loop.
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return fail("getwd: " + errnoText(errno));
        buf.resize(buf.size() * 2);
    }
    return joinPath(buf.data(), path);
}

std::string homeDir() {
    // HOME alone decides, so that a caller can tell "unknown" apart and tests can control it.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    return {};
}

std::string userConfigDir() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') return x;
    std::string home = homeDir();
    return home.empty() ? "" : joinPath(home, ".config");
}

bool exists(const std::string& path) {
    struct stat st;
    // A dangling link counts as missing, and so does a path that stat may not reach.
    return stat(path.c_str(), &st) == 0;
}

}  // namespace core
