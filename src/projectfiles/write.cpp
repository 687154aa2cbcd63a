#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

#include "core/files.hpp"
#include "detect/manifest.hpp"
#include "projectfiles/projectfiles.hpp"

namespace projectfiles {
namespace {

// `targ` relative to `base`, both cleaned first; none when one is absolute and the other not.
std::optional<std::string> relPath(const std::string& basePath, const std::string& targPath) {
    std::string base = core::cleanPath(basePath), targ = core::cleanPath(targPath);
    if (targ == base) return ".";
    if (base == ".") base.clear();
    if ((!base.empty() && base[0] == '/') != (!targ.empty() && targ[0] == '/')) return std::nullopt;
    size_t bl = base.size(), tl = targ.size(), b0 = 0, bi = 0, t0 = 0, ti = 0;
    for (;;) {
        while (bi < bl && base[bi] != '/') ++bi;
        while (ti < tl && targ[ti] != '/') ++ti;
        if (targ.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
        if (bi < bl) ++bi;
        if (ti < tl) ++ti;
        b0 = bi;
        t0 = ti;
    }
    if (base.compare(b0, bi - b0, "..") == 0) return std::nullopt;
    if (b0 != bl) {
        std::string out = "..";
        for (size_t i = b0; i < bl; ++i)
            if (base[i] == '/') out += "/..";
        if (t0 != tl) out += "/" + targ.substr(t0);
        return out;
    }
    return targ.substr(t0);
}

bool within(const std::string& root, const std::string& path) { return path == root || root == "/" || path.starts_with(root + "/"); }

// `fresh`: nothing was at the path before, so a failed write removes what it began.
core::Result<void> writeFile(const std::string& path, const std::string& text, bool overwrite, bool fresh) {
    // Never through a link, and never over a file that appeared since it was looked for.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    core::Fd fd(open(path.c_str(), flags, 0644));
    if (!fd) return core::fail(core::pathError("open", path, errno));
    int err = core::writeAll(fd.get(), text);
    if (int closed = fd.close(); err == 0) err = closed;
    if (err != 0) {
        if (fresh) unlink(path.c_str());  // no half file is left behind
        return core::fail(core::pathError("write", path, err));
    }
    return {};
}

}  // namespace

WriteResult Write(const std::string& dir, const detect::Plan& plan, bool overwrite) {
    WriteResult r;
    std::map<std::string, std::string> files = plan.Files;  // byte order of the names
    if (!plan.Manifest) {
        auto manifest = detect::ManifestOf(plan);
        if (!manifest) {
            r.error = manifest.error();
            return r;
        }
        auto text = manifest->Marshal();
        if (!text) {
            r.error = text.error();
            return r;
        }
        files["keelpost.yml"] = std::move(*text);
    }
    std::optional<std::string> root;
    for (auto& [key, text] : files) {
        auto refuse = [&] { r.error = core::Error("refusing to write outside the project: " + key); };
        std::string target = core::joinPath(dir, key);
        auto rel = relPath(dir, target);
        if (!rel || rel->starts_with("..")) {
            refuse();
            return r;
        }
        struct stat st;
        bool fresh = lstat(target.c_str(), &st) != 0;
        if (!fresh) {
            if (!overwrite) {
                r.kept.push_back(key);
                continue;
            }
        } else if (errno != ENOENT) {
            r.error = core::pathError("stat", target, errno);
            return r;
        }
        // A folder of the project may be a link to somewhere else; nothing is created through it.
        std::string parent = core::dirName(target);
        if (!root) root = core::resolvePath(dir);
        auto real = core::resolvePath(parent);
        if (!root || !real || !within(*root, *real)) {
            refuse();
            return r;
        }
        if (auto made = core::makeDirs(parent, 0755); !made) {
            r.error = made.error();
            return r;
        }
        if (auto done = writeFile(target, text, overwrite, fresh); !done) {
            r.error = done.error();
            return r;
        }
        r.written.push_back(key);
    }
    return r;
}

}  // namespace projectfiles
