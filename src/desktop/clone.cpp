#include "desktop/clone.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "core/files.hpp"
#include "core/text.hpp"
#include "desktop/app.hpp"
#include "desktop/patterns.hpp"

namespace desktop {

void to_json(nlohmann::ordered_json& j, const CloneResult& r) { j = nlohmann::ordered_json{{"path", r.Path}, {"via", r.Via}}; }

namespace {

// "user@host:port" of "scheme://user@host:port/path", or empty when `address` has another scheme.
std::string_view authority(std::string_view address, std::string_view scheme) {
    if (!address.starts_with(scheme)) return {};
    std::string_view rest = address.substr(scheme.size());
    return rest.substr(0, rest.find_first_of("/?#"));
}

// The host and port of an authority, without the user part.
std::string_view hostPort(std::string_view auth) {
    if (auto at = auth.rfind('@'); at != std::string_view::npos) return auth.substr(at + 1);
    return auth;
}

// Git hands the user, host and port of an SSH address to ssh as arguments, so a part that
// begins with "-" would be read as an option. "git@host" without ":" (or with a "/" before it)
// is a local path to Git, not an SSH address.
bool goodSSHAddress(std::string_view ssh) {
    if (ssh.starts_with("git@")) {
        auto colon = ssh.find(':');
        if (colon == std::string_view::npos) return false;
        std::string_view host = ssh.substr(4, colon - 4);
        return !host.empty() && !host.starts_with('-') && host.find('/') == std::string_view::npos;
    }
    std::string_view auth = authority(ssh, "ssh://");
    if (auth.empty() || hostPort(auth).empty()) return false;
    return !auth.starts_with('-') && !core::contains(auth, "@-") && !core::contains(auth, ":-");
}

// Git repeats the address and the target in what it prints; a repository or folder whose name
// holds "401" must not read as a refused login.
std::string withoutOwnWords(std::string text, const std::vector<std::string>& own) {
    for (auto& word : own) {
        if (word.empty()) continue;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) text.replace(at, word.size(), " ");
    }
    return text;
}

// Leaves `dir` itself in place, so the folder made for this clone stays ours for the next try.
void emptyFolder(const std::string& dir) {
    std::error_code ec;
    std::vector<std::filesystem::path> inside;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        inside.push_back(it->path());
    for (auto& p : inside) std::filesystem::remove_all(p, ec);
}

}  // namespace

std::string gitHost(const std::string& https, const std::string& ssh) {
    if (std::string_view host = hostPort(authority(https, "https://")); !host.empty()) return std::string(host);
    if (ssh.starts_with("git@")) {
        std::string rest = ssh.substr(4);
        return rest.substr(0, rest.find(':'));
    }
    // An ssh:// address names its host as plainly as an https:// one; without this every such
    // host would share one remembered transport.
    if (std::string_view host = hostPort(authority(ssh, "ssh://")); !host.empty()) return std::string(host);
    return "the Git host";
}

std::string sshKeysPage(const std::string& host) {
    if (core::contains(host, "github")) return "https://github.com/settings/keys";
    if (core::contains(host, "gitlab")) return "https://" + host + "/-/user_settings/ssh_keys";
    return "its SSH keys settings";
}

core::Result<CloneResult> App::Clone(std::string https, std::string ssh, std::string name) {
    // A leading "-" would be read as an option by any tool the user later points at the folder.
    if (!RE2::FullMatch(name, folderNameRe) || name.starts_with('.') || name.starts_with('-')) return core::fail("invalid folder name");
    if (!https.empty() && !https.starts_with("https://")) return core::fail("only https:// addresses");
    if (!ssh.empty() && !goodSSHAddress(ssh)) return core::fail("bad SSH address");
    if (https.empty() && ssh.empty()) return core::fail("no address to clone from");

    std::string dir, host;
    std::vector<std::string> order = {"https", "ssh"};
    {
        std::lock_guard lock(mu);
        dir = cfg.CloneDir;
        host = gitHost(https, ssh);
        if (auto it = cfg.CloneVia.find(host); it != cfg.CloneVia.end() && it->second == "ssh") order = {"ssh", "https"};
    }

    if (auto made = core::makeDirs(dir, 0755); !made) return std::unexpected(made.error());
    std::string target = core::joinPath(dir, name);
    // Made here rather than by Git: only a folder this call created is ever removed again,
    // even when another clone of the same name starts at the same moment.
    if (mkdir(target.c_str(), 0755) != 0) {
        int err = errno;
        if (err == EEXIST) return core::fail(target + " exists already");
        return core::fail(core::pathError("mkdir", target, err));
    }
    auto removeTarget = [&] {
        std::error_code ec;
        std::filesystem::remove_all(target, ec);
    };

    std::vector<std::string> tried;
    for (auto& via : order) {
        const std::string& address = via == "https" ? https : ssh;
        if (address.empty()) continue;
        auto out = git(dir, {"clone", "--", address, target});
        if (out.ok()) {
            {
                std::lock_guard lock(mu);
                cfg.CloneVia[host] = via;
            }
            (void)saveConfig();  // the clone is there; a lost preference only costs a retry next time
            return CloneResult{target, via};
        }
        emptyFolder(target);
        std::string_view bare = address;  // Git may print the address after rewriting its scheme
        if (auto scheme = bare.find("://"); scheme != std::string_view::npos) bare.remove_prefix(scheme + 3);
        if (!RE2::PartialMatch(withoutOwnWords(out.text, {std::string(bare), target}), gitAuthRe)) {
            removeTarget();
            // Git prints nothing when it cannot start at all; the reason is then the runner's.
            return core::fail(out.text.empty() ? out.error->text() : out.text);
        }
        tried.push_back(via);
    }
    removeTarget();
    return core::fail(fmt::format("this computer has no Git login for {} (tried {}). Either add your SSH key to your "
                                  "{} account ({}), or sign in once over HTTPS in a terminal (git clone {}) so Git "
                                  "remembers it",
                                  host, core::join(tried, " and "), host, sshKeysPage(host), https));
}

core::Result<std::string> App::ChooseCloneDir() {
    shell::Context* c = context();
    if (!c) return core::fail("the window is not ready");
    auto chosen = c->chooseFolder("Where should cloned repositories go?");
    if (!chosen) return std::unexpected(chosen.error());
    {
        std::lock_guard lock(mu);
        if (chosen->empty()) return cfg.CloneDir;
        cfg.CloneDir = *chosen;
    }
    if (auto saved = saveConfig(); !saved) return std::unexpected(saved.error());
    return *chosen;
}

}  // namespace desktop
