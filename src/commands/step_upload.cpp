// Step 5: a folder without a Git remote goes to the panel as a zip; the panel names a commit
// for it that the build then uses.

#include <unistd.h>

#include <fstream>

#include "commands/setup.hpp"
#include "core/files.hpp"

namespace commands {

constexpr int64_t uploadLimit = 60 << 20;

core::Result<void> projectSetup::uploadSource() {
    if (!upload) {
        write("  not needed: the builder fetches the commit from Git\n");
        return {};
    }
    std::string root = absDir(dir);
    auto archive = zipFolder(root, uploadLimit);
    if (!archive) return core::fail(exitError(2, archive.error()));
    struct Remove {
        std::string path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{archive->path};

    std::ifstream file(archive->path, std::ios::binary);
    if (!file) return core::fail(core::pathError("open", archive->path, errno));
    say("  uploading {:.1f} MB …\n", static_cast<double>(archive->size) / 1048576.0);
    auto answer = api ? api->Upload(ctx.withTimeout(std::chrono::seconds(600)), "/projects/" + pathEscape(project) + "/uploads",
                                    slug(core::baseName(root)) + ".zip", file)
                      : core::Result<Value>(core::fail("not connected to a panel"));
    if (!answer) return std::unexpected(answer.error());
    commit = fieldText(*answer, "commit");
    if (commit.empty()) return core::fail("the panel did not name a commit for the upload");
    say("  uploaded ({})\n", firstN(commit, 12));
    return {};
}

}  // namespace commands
