#include "desktop/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "desktop/app.hpp"

namespace desktop {

void to_json(nlohmann::ordered_json& j, const Entry& e) {
    j = nlohmann::ordered_json{{"name", e.Name}, {"path", e.Path}, {"dir", e.Dir}, {"size", e.Size}};
}

void to_json(nlohmann::ordered_json& j, const FileContent& f) {
    j = nlohmann::ordered_json{
        {"text", f.Text}, {"binary", f.Binary}, {"truncated", f.Truncated}, {"secret", f.Secret}};
}

FileContent fileContentOf(const std::string& name, std::string bytes) {
    FileContent out;
    out.Truncated = bytes.size() > maxFileText;
    if (out.Truncated) bytes.resize(maxFileText);
    // A cut may fall inside a character, so only an uncut file is judged by its encoding.
    bool binary = bytes.find('\0') != std::string::npos || (!out.Truncated && !core::validUtf8(bytes));
    if (binary) return FileContent{.Binary = true};
    out.Text = out.Truncated ? core::toValidUtf8(bytes) : std::move(bytes);
    out.Secret = name.starts_with(".env") && name != ".env.example";
    return out;
}

std::string fileOpener() {
#if defined(__APPLE__)
    return "open";
#elif defined(_WIN32)
    return "explorer";
#else
    return "xdg-open";
#endif
}

std::string findEditor() {
    for (const char* editor : {"cursor", "code", "zed"})
        if (!core::lookPath(editor).empty()) return editor;
    return {};
}

core::Result<std::vector<Entry>> App::ListDir(std::string path) {
    auto dir = allowed(path);
    if (!dir) return std::unexpected(dir.error());
    DIR* d = opendir(dir->c_str());
    if (!d) return std::unexpected(core::pathError("open", *dir, errno));
    std::vector<std::pair<std::string, Entry>> items;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name == ".git" || name == ".DS_Store") continue;
        Entry entry{name, core::joinPath(*dir, name), false, 0};
        struct stat st;
        bool known = lstat(entry.Path.c_str(), &st) == 0;
        entry.Dir = e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && known && S_ISDIR(st.st_mode));
        if (!entry.Dir && known) entry.Size = st.st_size;
        items.emplace_back(core::lower(name), std::move(entry));
    }
    closedir(d);
    // Listing order is by name first, so that equal lower-cased names keep a fixed order.
    std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.second.Name < b.second.Name; });
    std::stable_sort(items.begin(), items.end(), [](auto& a, auto& b) {
        if (a.second.Dir != b.second.Dir) return a.second.Dir;
        return a.first < b.first;
    });
    std::vector<Entry> out;
    out.reserve(items.size());
    for (auto& [_, e] : items) out.push_back(std::move(e));
    return out;
}

core::Result<FileContent> App::ReadFile(std::string path) {
    auto file = allowed(path);
    if (!file) return std::unexpected(file.error());
    // Non-blocking, so that a FIFO cannot hold the call forever before it is found out.
    int fd = open(file->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(core::pathError("open", *file, errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        return std::unexpected(core::pathError("read", *file, err));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        if (S_ISDIR(st.st_mode)) return std::unexpected(core::pathError("read", *file, EISDIR));
        return core::fail("read " + *file + ": not a regular file");
    }
    std::string buf(maxFileText + 1, '\0');
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = read(fd, buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            return std::unexpected(core::pathError("read", *file, err));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    buf.resize(got);
    return fileContentOf(core::baseName(*file), std::move(buf));
}

core::Result<void> App::SaveFile(std::string path, std::string text) {
    auto file = allowed(path);
    if (!file) return std::unexpected(file.error());
    // A link inside the project is saved through: its target is the file that changes.
    char* real = realpath(file->c_str(), nullptr);
    if (!real) return std::unexpected(core::pathError("stat", *file, errno));
    std::string target = real;
    free(real);
    struct stat st;
    if (stat(target.c_str(), &st) != 0) return std::unexpected(core::pathError("stat", *file, errno));
    if (!S_ISREG(st.st_mode)) return core::fail("save " + *file + ": not a regular file");

    // Written beside the file and renamed over it, so a full disk or a crash leaves the old
    // content whole instead of a cut file.
    std::string tmp = core::joinPath(core::dirName(target), "." + core::baseName(target) + ".keelpost-XXXXXX");
    int fd = mkstemp(tmp.data());
    if (fd < 0) return std::unexpected(core::pathError("save", *file, errno));
    auto failed = [&](const char* op, int err) {
        close(fd);
        unlink(tmp.c_str());
        return std::unexpected(core::pathError(op, *file, err));
    };
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return failed("write", errno);
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (fchmod(fd, st.st_mode & 07777) != 0) return failed("chmod", errno);
    // Another owner is kept where we may set it (as root); otherwise the file becomes ours.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) (void)0;
    if (fsync(fd) != 0) return failed("write", errno);
    if (close(fd) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        return std::unexpected(core::pathError("close", *file, err));
    }
    if (rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        return std::unexpected(core::pathError("rename", *file, err));
    }
    return {};
}

core::Result<void> App::Reveal(std::string path) {
    auto abs = allowed(path);
    if (!abs) return std::unexpected(abs.error());
    return core::start({fileOpener(), {*abs}, "", {}});
}

core::Result<void> App::OpenInEditor(std::string path) {
    auto abs = allowed(path);
    if (!abs) return std::unexpected(abs.error());
    std::string editor = findEditor();
    if (editor.empty()) editor = fileOpener();
    return core::start({editor, {*abs}, "", {}});
}

}  // namespace desktop
