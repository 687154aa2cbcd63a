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
    j = nlohmann::ordered_json{{"text", f.Text}, {"binary", f.Binary}, {"truncated", f.Truncated}, {"secret", f.Secret}};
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
    auto listed = core::listDir(*dir);
    if (!listed) return std::unexpected(listed.error());
    std::vector<std::pair<std::string, Entry>> items;
    for (auto& e : *listed) {
        if (e.name == ".git" || e.name == ".DS_Store") continue;
        Entry entry{e.name, core::joinPath(*dir, e.name), e.isDir, 0};
        struct stat st;
        if (!entry.Dir && lstat(entry.Path.c_str(), &st) == 0) entry.Size = st.st_size;
        items.emplace_back(core::lower(e.name), std::move(entry));
    }
    // The listing is in order of names, so that equal lower-cased names keep a fixed order.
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
    // One byte past the cap tells a file that is too large from one that just fits.
    auto buf = core::readFile(*file, maxFileText + 1);
    if (!buf) return std::unexpected(buf.error());
    return fileContentOf(core::baseName(*file), std::move(*buf));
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
    core::Fd fd(mkstemp(tmp.data()));
    if (!fd) return std::unexpected(core::pathError("save", *file, errno));
    auto failed = [&](const char* op, int err) {
        fd.close();
        unlink(tmp.c_str());
        return std::unexpected(core::pathError(op, *file, err));
    };
    if (int err = core::writeAll(fd.get(), text); err != 0) return failed("write", err);
    if (fchmod(fd.get(), st.st_mode & 07777) != 0) return failed("chmod", errno);
    // Another owner is kept where we may set it (as root); otherwise the file becomes ours.
    if (fchown(fd.get(), st.st_uid, st.st_gid) != 0) (void)0;
    if (fsync(fd.get()) != 0) return failed("write", errno);
    if (int err = fd.close(); err != 0) return failed("close", err);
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
