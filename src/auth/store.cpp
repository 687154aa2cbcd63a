/*
 * Keeps one login, an address and a token, across three places: environment variables, a keychain
 * and credentials.json in Dir. Load takes a token from the environment first, then from the file,
 * then from the keychain, where the address in the file is the lookup key. Save tries the keychain
 * and falls back to the file, which holds the address either way. Delete must therefore read the
 * file before it unlinks it.
 */
#include "auth/store.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/json.hpp"

namespace auth {

const core::Error errNotLoggedIn{"not logged in (run `keelpost login`)"};

namespace {

// A text member of the file, or an error when it has another type.
bool textMember(const nlohmann::json& obj, const char* key, std::string& out) {
    // Absent or null leaves `out` as it was, so a default-constructed Credentials keeps its empty
    // strings.
    if (!obj.contains(key) || obj[key].is_null()) return true;
    if (!obj[key].is_string()) return false;
    out = obj[key].get<std::string>();
    return true;
}

}  // namespace

std::string Store::path() const { return core::joinPath(Dir, "credentials.json"); }

const Keychain& Store::keys() const {
    if (keychain) return *keychain;
    static const auto shared = secretService();
    return *shared;
}

core::Result<Credentials> Store::readFile() const {
    auto text = core::readFile(path(), 1 << 20);
    if (!text) return std::unexpected(text.error());
    auto v = core::decodeJSON(*text);
    // A file holding just `null` passes and gives empty credentials, which Load then treats like a
    // file without a token.
    if (!v || !(v->is_object() || v->is_null())) return core::fail("credentials: " + path() + " is not valid JSON");
    Credentials c;
    if (v->is_object() && (!textMember(*v, "url", c.URL) || !textMember(*v, "token", c.Token) || !textMember(*v, "storage", c.Storage)))
        return core::fail("credentials: " + path() + " has a member of the wrong type");
    return c;
}

core::Result<void> Store::writeFile(const Credentials& c) const {
    if (auto r = core::makeDirs(Dir, 0700); !r) return core::fail(core::Error::wrap("credentials", r.error()));
    nlohmann::ordered_json v;
    v["url"] = c.URL;
    if (!c.Token.empty()) v["token"] = c.Token;
    if (!c.Storage.empty()) v["storage"] = c.Storage;
    auto text = core::encodeJSONIndent(v, 2);
    if (!text) return std::unexpected(text.error());
    return core::writeFileAtomic(path(), *text, 0700, 0600);
}

core::Result<Credentials> Store::Load() const {
    std::string var = tokenEnv();
    if (std::string token = Getenv(var); !token.empty()) {
        std::string url = Getenv("QEL_API_URL");
        if (url.empty())
            if (auto f = readFile()) url = f->URL;
        if (url.empty()) return core::fail(var + " is set but QEL_API_URL is not");
        return Credentials{url, token, "env"};
    }

    auto file = readFile();
    if (!file) return core::fail(errNotLoggedIn);
    Credentials c = *file;
    // A token in the file wins over the keychain; with NoKeyring a file without one means not
    // logged in.
    if (c.Token.empty() && !NoKeyring) {
        auto secret = keys().get(service(), c.URL);
        if (!secret) return core::fail(errNotLoggedIn);
        c.Token = std::move(*secret);
        c.Storage = "keychain";
    }
    if (c.Token.empty()) return core::fail(errNotLoggedIn);
    if (c.Storage.empty()) c.Storage = "file";
    // Replacing the address comes after the keychain lookup, since the secret is stored under the
    // address in the file.
    if (std::string url = Getenv("QEL_API_URL"); !url.empty()) c.URL = url;
    return c;
}

core::Result<std::string> Store::Save(const Credentials& c) const {
    if (!NoKeyring && keys().set(service(), c.URL, c.Token)) {
        // Writing an empty token drops the member, so a token left by an earlier file-based Save
        // cannot shadow the keychain's in Load.
        if (auto r = writeFile(Credentials{c.URL, "", ""}); !r) return std::unexpected(r.error());
        return std::string("keychain");
    }
    if (auto r = writeFile(Credentials{c.URL, c.Token, ""}); !r) return std::unexpected(r.error());
    return std::string("file");
}

core::Result<void> Store::Delete() const {
    if (auto f = readFile(); f && !NoKeyring) (void)keys().remove(service(), f->URL);
    if (unlink(path().c_str()) != 0 && errno != ENOENT) return core::fail("remove " + path() + ": " + std::strerror(errno));
    return {};
}

std::string Getenv(std::string_view name) {
    if (name.starts_with("QEL_")) {
        // QEL_TOKEN is looked up as KEELPOST_TOKEN first; when that is unset or empty, QEL_TOKEN
        // itself is read.
        std::string alt = "KEELPOST_" + std::string(name.substr(4));
        if (const char* v = std::getenv(alt.c_str()); v && *v) return v;
    }
    const char* v = std::getenv(std::string(name).c_str());
    return v ? v : "";
}

Store DefaultStore() {
    std::string dir = core::userConfigDir();
    Store s;
    s.Dir = core::joinPath(dir.empty() ? "." : dir, "qel");
    s.NoKeyring = Getenv("QEL_NO_KEYRING") == "1";
    return s;
}

}  // namespace auth
