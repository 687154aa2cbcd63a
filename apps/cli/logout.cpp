// keelpost logout: forgets the stored login, for this tool and the desktop app alike.

#include <ostream>

#include "commands.hpp"
#include "keelpost/client.hpp"

namespace cli {

int logout(const Args& args, Streams& io) {
    if (!args.empty()) {
        io.err << "usage: keelpost logout\n";
        return 2;
    }
    if (auto r = keelpost::Logout(); !r) {
        io.err << "keelpost: " << r.error().text() << "\n";
        return 1;
    }
    io.out << "logged out\n";
    return 0;
}

}  // namespace cli
