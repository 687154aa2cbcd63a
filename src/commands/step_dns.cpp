// The end of step 9: A records that point the app's addresses at the server, set through
// Cloudflare when the user has a token, else listed for the user to create.

#include <cstdlib>

#include "commands/cloudflare.hpp"
#include "commands/setup.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace commands {
namespace {

// A token file counts when it can be read and holds more than white space. A token is a short
// line; the cap only keeps a wrong path (a device, a log) from being read whole.
std::string tokenFrom(const std::string& path) {
    auto text = core::readFile(path, 64 << 10);
    return text ? std::string(core::trim(*text)) : std::string();
}

}  // namespace

std::string cloudflareToken(const projectSetup& ps) {
    if (const char* v = std::getenv("KEELPOST_CLOUDFLARE_TOKEN"))
        if (auto t = core::trim(v); !t.empty()) return std::string(t);
    if (!ps.opts.cloudflareTokenFile.empty())
        if (auto t = tokenFrom(ps.opts.cloudflareTokenFile); !t.empty()) return t;
    if (std::string home = core::homeDir(); !home.empty())
        return tokenFrom(core::joinPath(core::joinPath(core::joinPath(home, ".config"), "keelpost"), "cloudflare-token"));
    return "";
}

core::Result<void> projectSetup::dns() {
    if (domains.empty()) return {};
    std::string ip = fieldText(server, "primary_ip");
    // Without an address to point at, a plan would only delete what the records hold now.
    if (ip.empty()) {
        say("  note: {} has no public IP address in the panel; point the DNS records at it yourself\n", fieldText(server, "name"));
        return {};
    }

    std::string token = cloudflareToken(*this);
    if (token.empty()) token = std::string(core::trim(secret("Cloudflare API token to set the DNS records (Enter to do it yourself)")));
    if (token.empty()) {
        write("\n  Create these DNS records at your DNS provider:\n");
        for (auto& d : domains) say("    {:<30} A    {}\n", d, ip);
        return {};
    }

    cloudflare cf(token, app.HTTP, cloudflareAPIURL(), ctx);
    for (auto& d : domains) {
        auto p = cf.plan(d, ip);
        if (!p) return core::fail(core::Error::wrap("cloudflare", p.error()));
        if (p->ok) {
            say("  DNS {} already points to {}\n", d, ip);
            continue;
        }
        for (auto& r : p->remove) say("  will remove {} {} → {}\n", r.Type, r.Name, r.Content);
        if (p->create) say("  will create A {} → {} (DNS only)\n", d, ip);
        if (!confirm("Apply these DNS changes?", p->remove.empty())) continue;
        if (auto r = cf.apply(*p, d, ip); !r) return core::fail(core::Error::wrap("cloudflare", r.error()));
        say("  DNS {} → {} set\n", d, ip);
    }
    return {};
}

}  // namespace commands
