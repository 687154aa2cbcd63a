// Analysing a project and writing its generated files, for the page.

#include "desktop/app.hpp"
#include "projectfiles/projectfiles.hpp"

namespace desktop {

core::Result<keelpost::Analysis> App::Analyze(std::string dir, std::string sub) {
    auto abs = allowed(dir);
    if (!abs) return std::unexpected(abs.error());
    return keelpost::Analyze(*abs, sub);
}

core::Result<std::vector<std::string>> App::WriteFiles(std::string dir, std::string sub) {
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
