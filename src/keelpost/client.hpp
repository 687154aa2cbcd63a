#pragma once
// The facade through which the desktop and the command-line tool reach the panel: the typed
// address made into an API address, sign-in checked against the panel before it is stored,
// the saved login, and panel calls bounded per call.

#include <chrono>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "auth/store.hpp"
#include "commands/setup.hpp"
#include "core/error.hpp"
#include "mcpserver/api.hpp"

namespace keelpost {

using Value = mcpserver::Value;

constexpr auto callTimeout = std::chrono::seconds(60);
constexpr auto uploadTimeout = std::chrono::minutes(10);

// One signed-in connection. Never changed after it is made; share it as ClientPtr.
class Client {
public:
    // `version` is the program's version ("0.1.0"); `program` names it to the panel, which
    // sees "mcp/desktop/0.1.0".
    Client(std::string url, std::string token, std::string_view version, std::string_view program = "desktop");

    const std::string URL;  // the API base address, normally ending in /api/v1

    // The panel's web address: URL without a final /api/v1.
    std::string PanelURL() const;

    // A JSON request with a 60-second deadline; a null body sends none.
    core::Result<Value> Do(std::string_view method, std::string_view path, const Value& body = nullptr) const;
    core::Result<Value> Get(std::string_view path) const;
    // A file upload with a 10-minute deadline.
    core::Result<Value> Upload(std::string_view path, std::string_view filename, std::istream& reader) const;

    // Runs the set-up wizard with this connection; `ctx` ends its waits and calls early (the
    // program quitting under it), `waits` only its waits between polls (the user stopped it).
    core::Result<void> Setup(commands::SetupRun run, const core::Context& ctx = core::Context(),
                             const core::Context& waits = core::Context()) const;

    // The API client of this connection, for callers that set their own deadlines.
    const std::shared_ptr<const mcpserver::API>& api() const { return api_; }

private:
    std::shared_ptr<const mcpserver::API> api_;
};

using ClientPtr = std::shared_ptr<const Client>;

// The API base address for what the user typed, or "" when it cannot be used.
std::string APIURL(std::string_view address);

// The address with any password in it replaced by "***", for showing it.
std::string redactedURL(std::string_view url);

// White space trimmed at both ends, Unicode spaces included.
std::string trimSpace(std::string_view s);

// A client for the stored login (its address used exactly as stored).
core::Result<ClientPtr> Saved(std::string_view version, std::string_view program = "desktop");
core::Result<ClientPtr> Saved(const auth::Store& store, std::string_view version, std::string_view program = "desktop");

// Checks the login with GET /me, stores it, and returns its client. Nothing is stored when
// the check fails.
core::Result<ClientPtr> Login(std::string_view address, std::string_view token, std::string_view version,
                              std::string_view program = "desktop");
core::Result<ClientPtr> Login(const auth::Store& store, std::string_view address, std::string_view token, std::string_view version,
                              std::string_view program = "desktop");

// Deletes the stored login.
core::Result<void> Logout();
core::Result<void> Logout(const auth::Store& store);

}  // namespace keelpost
