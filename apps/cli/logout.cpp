// keelpost logout: forgets the stored login, for this tool and the desktop app alike.

#include <ostream>

#include "commands.hpp"
#include "keelpost/client.hpp"

namespace cli {

int logout(const Args& given, Streams& io) {
    Args args = given;
    bool asJSON = takeJSONFlag(args);
    if (!args.empty()) {
        io.err << "usage: keelpost logout [--json]\n";
        return 2;
    }
    if (auto r = keelpost::Logout(); !r) {
        io.err << "keelpost: " << r.error().text() << "\n";
        return 1;
    }
    if (asJSON) printJSON(io, {{"logged_out", true}});
    else io.out << "logged out\n";
    return 0;
}

}  // namespace cli
