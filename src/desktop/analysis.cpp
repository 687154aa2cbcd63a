// Analysing a project and writing its generated files, for the page.

#include "desktop/app.hpp"
#include "projectfiles/projectfiles.hpp"

namespace desktop {

namespace {

// The sub-folder is joined to the project's path: a NUL in it would cut the path the system sees.
bool badSub(const std::string& sub) { return sub.find('\0') != std::string::npos; }

}  // namespace

core::Result<keelpost::Analysis> App::Analyze(std::string dir, std::string sub) {
    if (badSub(sub)) return core::fail("bad path");
    auto abs = allowed(dir);
    if (!abs) return std::unexpected(abs.error());
    return keelpost::Analyze(*abs, sub);
}

core::Result<std::vector<std::string>> App::WriteFiles(std::string dir, std::string sub) {
    if (badSub(sub)) return core::fail("bad path");
    auto abs = allowed(dir);
    if (!abs) return std::unexpected(abs.error());
    // A fresh analysis: what the page showed earlier may no longer match the folder.
    auto analysis = keelpost::Analyze(*abs, sub);
    if (!analysis) return std::unexpected(analysis.error());
    auto result = projectfiles::Write(*abs, analysis->Plan, false);
    if (result.error) return std::unexpected(*result.error);
    return result.written;
}

}  // namespace desktop
