// The panel connection: the saved login restored at start, sign-in and sign-out, and the one
// road from the page to the panel's API.

#include <array>

#include "core/json.hpp"
#include "core/text.hpp"
#include "desktop/app.hpp"

namespace desktop {

void App::restoreLogin() {
    // No saved login, or one that cannot be read, simply means starting signed out.
    if (auto saved = keelpost::Saved(version)) client.store(*saved);
}

keelpost::Status App::GetStatus() { return keelpost::CheckStatus(client.load()); }

core::Result<keelpost::Status> App::Login(std::string address, std::string token) {
    auto signedIn = keelpost::Login(address, token, version);
    if (!signedIn) return std::unexpected(signedIn.error());
    client.store(*signedIn);
    return keelpost::CheckStatus(*signedIn);
}

core::Result<void> App::Logout() {
    client.store(nullptr);
    return keelpost::Logout();
}

void App::OpenPanel(std::string path) {
    auto c = client.load();
    shell::Context* shellCtx = context();
    if (!c || !shellCtx) return;
    shellCtx->openURL(c->PanelURL() + path);
}

core::Result<keelpost::Value> App::Call(std::string method, std::string path, std::string body) {
    auto c = client.load();
    if (!c) return core::fail("not connected to a panel");
    static constexpr std::array methods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    if (std::find(methods.begin(), methods.end(), method) == methods.end()) return core::fail("bad method");
    if (path.empty() || path[0] != '/' || core::contains(path, "..")) return core::fail("bad path");
    keelpost::Value decoded = nullptr;
    if (!core::trim(body).empty()) {
        auto value = core::decodeJSON(body);
        if (!value) return core::fail("bad body");
        decoded = std::move(*value);
    }
    return c->Do(method, path, decoded);
}

}  // namespace desktop
