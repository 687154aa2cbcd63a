// keelpost status [--json]: whether the stored login works, and for whom.

#include <ostream>

#include "commands.hpp"
#include "core/json.hpp"
#include "keelpost/client.hpp"
#include "keelpost/status.hpp"
#include "panel_common.hpp"

namespace cli {

int status(const Args& args, Streams& io) {
    bool asJSON = false;
    for (auto& a : args) {
        if (a == "--json") {
            asJSON = true;
            continue;
        }
        io.err << "usage: keelpost status [--json]\n";
        return 2;
    }
    auto saved = keelpost::Saved(panelVersion, panelProgram);
    // Called with a null client when no login could be loaded, so --json has a status to print in
    // that case as well.
    keelpost::Status s = keelpost::CheckStatus(saved ? *saved : nullptr);
    if (asJSON) {
        // An encoding failure prints an empty object; the exit status still follows Connected.
        io.out << core::encodeJSON(keelpost::toJSON(s)).value_or("{}") << "\n";
        return s.Connected ? 0 : 1;
    }
    // Comes after the --json branch, which reports a missing login through its document and exit
    // status instead.
    if (!saved) {
        io.err << "keelpost: " << saved.error().text() << "\n";
        return 1;
    }
    if (!s.Connected) {
        // Written to the output stream, as the answer to the question asked; a login that could
        // not be loaded goes to the error stream.
        io.out << "not connected to " << keelpost::redactedURL(s.PanelURL) << ": " << s.Error << "\n";
        return 1;
    }
    io.out << "connected to " << keelpost::redactedURL(s.PanelURL) << "\n";
    if (!s.User.empty()) io.out << "user: " << s.User << "\n";
    if (!s.Org.empty()) io.out << "organization: " << s.Org << "\n";
    return 0;
}

}  // namespace cli
