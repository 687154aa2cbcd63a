#pragma once
// The panel login (address and token): the token preferably in the keychain, the address in
// a small JSON file shared with the command-line tool, environment variables above both.

#include <memory>
#include <string>
#include <string_view>

#include "auth/keychain.hpp"
#include "core/error.hpp"

namespace auth {

struct Credentials {
    std::string URL;
    std::string Token;
    std::string Storage;  // "env", "keychain" or "file"; set by Load
};

// "not logged in (run `keelpost login`)"
extern const core::Error errNotLoggedIn;

struct Store {
    std::string Dir;         // folder of credentials.json
    bool NoKeyring = false;  // never use the keychain
    std::string Service;     // keychain service; empty means "qel-cli"
    std::string TokenEnv;    // token variable; empty means "QEL_TOKEN"
    // The keychain to use; none means the Secret Service.
    std::shared_ptr<const Keychain> keychain;

    core::Result<Credentials> Load() const;
    // Returns where the token went: "keychain" or "file".
    core::Result<std::string> Save(const Credentials& c) const;
    core::Result<void> Delete() const;

    core::Result<Credentials> readFile() const;
    core::Result<void> writeFile(const Credentials& c) const;

    std::string path() const;
    std::string service() const { return Service.empty() ? "qel-cli" : Service; }
    std::string tokenEnv() const { return TokenEnv.empty() ? "QEL_TOKEN" : TokenEnv; }

private:
    const Keychain& keys() const;
};

// The variable `name`; for names beginning "QEL_" a non-empty KEELPOST_ form wins.
std::string Getenv(std::string_view name);

// The store in the user's configuration folder, with the keychain unless QEL_NO_KEYRING=1.
Store DefaultStore();

}  // namespace auth
