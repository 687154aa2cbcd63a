/*
 * Checks that the project folder exists, runs detection over its tree, and words a missing
 * subfolder in terms of the `dir` the caller gave.
 */
#include <sys/stat.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "detect/analyze.hpp"
#include "projectfiles/projectfiles.hpp"

namespace projectfiles {

core::Result<detect::Plan> Analyze(const std::string& dir, std::string_view sub, int64_t port) {
    auto abs = core::absPath(dir);
    if (!abs) return std::unexpected(abs.error());
    struct stat st;
    // `stat` follows links, so a link to a folder is accepted as the folder.
    if (::stat(abs->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return core::fail(core::Error::wrap(dir, ErrNotAFolder));
    detect::DirTree tree(*abs);
    auto plan = detect::Analyze(tree, sub, port);
    if (!plan && plan.error().is(detect::ErrPathNotFound))
        return core::fail(core::Error::wrap(dir + " has no folder " + core::quote(sub), plan.error()));
    return plan;
}

}  // namespace projectfiles
