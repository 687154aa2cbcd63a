/*
 * Holds one panel address and token and sends requests through a shared mcpserver::API, putting a
 * fixed time limit on plain calls and uploads. A client comes either from Saved, which takes
 * stored credentials without asking the panel, or from Login, which cleans and tries new ones
 * before storing them. The overloads without a store use auth::DefaultStore().
 */
#include "keelpost/client.hpp"

namespace keelpost {
namespace {

// The panel client sets no overall limit of its own: each call's deadline bounds it.
std::shared_ptr<const mcpserver::HTTPClient> httpClient() { return std::make_shared<const mcpserver::HTTPClient>(); }

}  // namespace

// api_ moves from url, so URL has to be declared ahead of it in the class to copy the address
// first. The version sent is program, slash, version, such as "app/1.2".
Client::Client(std::string url, std::string token, std::string_view version, std::string_view program)
    : URL(url),
      api_(std::make_shared<const mcpserver::API>(mcpserver::API{
          .BaseURL = std::move(url),
          .Token = std::move(token),
          .HTTP = httpClient(),
          .Version = std::string(program) + "/" + std::string(version),
      })) {}

std::string Client::PanelURL() const {
    // Undoes what APIURL puts at the end: "h/api/v1" becomes "h", and anything else is returned
    // whole.
    constexpr std::string_view suffix = "/api/v1";
    if (URL.size() >= suffix.size() && URL.ends_with(suffix)) return URL.substr(0, URL.size() - suffix.size());
    return URL;
}

core::Result<Value> Client::Do(std::string_view method, std::string_view path, const Value& body) const {
    auto ctx = core::Context().withTimeout(callTimeout);
    return api_->Do(ctx, method, path, {}, body);
}

core::Result<Value> Client::Get(std::string_view path) const { return Do("GET", path); }

core::Result<Value> Client::Upload(std::string_view path, std::string_view filename, std::istream& reader) const {
    auto ctx = core::Context().withTimeout(uploadTimeout);
    return api_->Upload(ctx, path, filename, reader);
}

core::Result<void> Client::Setup(commands::SetupRun run, const core::Context& ctx, const core::Context& waits) const {
    // run is this call's own copy; its API is replaced in any case, while an HTTP client set by
    // the caller is kept.
    run.API = api_;
    // For the wizard's calls to other services (Cloudflare), not the panel.
    if (!run.HTTP) run.HTTP = std::make_shared<const mcpserver::HTTPClient>(std::chrono::seconds(60));
    return commands::RunProjectSetup(run, ctx, waits);
}

std::string redactedURL(std::string_view url) {
    size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    size_t at = url.rfind('@', end - 1);
    if (at == std::string_view::npos || at < start) return std::string(url);
    size_t colon = url.find(':', start);
    if (colon == std::string_view::npos || colon > at) return std::string(url);
    return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

core::Result<ClientPtr> Saved(const auth::Store& store, std::string_view version, std::string_view program) {
    auto c = store.Load();
    if (!c) return std::unexpected(c.error());
    return std::make_shared<const Client>(c->URL, c->Token, version, program);
}

core::Result<ClientPtr> Saved(std::string_view version, std::string_view program) { return Saved(auth::DefaultStore(), version, program); }

core::Result<ClientPtr> Login(const auth::Store& store, std::string_view address, std::string_view token, std::string_view version,
                              std::string_view program) {
    std::string url = APIURL(address);
    std::string tok = trimSpace(token);
    if (url.empty() || tok.empty()) return core::fail("enter the panel address and a token");
    auto client = std::make_shared<const Client>(url, tok, version, program);
    // The token is tried against the panel before saving, so a refused one never reaches the
    // store.
    if (auto me = client->Get("/me"); !me) return std::unexpected(me.error());
    if (auto saved = store.Save(auth::Credentials{url, tok, ""}); !saved) return std::unexpected(saved.error());
    return client;
}

core::Result<ClientPtr> Login(std::string_view address, std::string_view token, std::string_view version, std::string_view program) {
    return Login(auth::DefaultStore(), address, token, version, program);
}

core::Result<void> Logout(const auth::Store& store) { return store.Delete(); }

core::Result<void> Logout() { return Logout(auth::DefaultStore()); }

}  // namespace keelpost
