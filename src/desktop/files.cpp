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
    int fd = open(file->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(core::pathError("open", *file, errno));
    // One read, as the page shows whatever a single read gives.
    std::string buf(maxFileText + 1, '\0');
    ssize_t n;
    do {
        n = read(fd, buf.data(), buf.size());
    } while (n < 0 && errno == EINTR);
    close(fd);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return fileContentOf(core::baseName(*file), std::move(buf));
}

core::Result<void> App::SaveFile(std::string path, std::string text) {
    auto file = allowed(path);
    if (!file) return std::unexpected(file.error());
    struct stat st;
    if (stat(file->c_str(), &st) != 0) return std::unexpected(core::pathError("stat", *file, errno));
    // Rewritten in place: the file keeps its mode, owner and links.
    int fd = open(file->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return std::unexpected(core::pathError("open", *file, errno));
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            close(fd);
            return std::unexpected(core::pathError("write", *file, err));
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (close(fd) != 0) return std::unexpected(core::pathError("close", *file, errno));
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
