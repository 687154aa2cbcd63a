#pragma once
// The one client of the panel's HTTP API: adds the token and the client headers, sends,
// unwraps the answer's envelope and turns error answers into APIError.

#include <istream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "mcpserver/http.hpp"

namespace mcpserver {

// A panel answer: maps, lists, doubles, texts, booleans and null, read by key.
using Value = nlohmann::json;
using Query = std::map<std::string, std::vector<std::string>>;

// The most of an answer that is read.
constexpr size_t maxResponseBytes = 4 << 20;

// The detail of the error returned for an answer with status 300 or more.
struct APIError {
    int Status = 0;
    std::string Code;     // the panel's code, or "HTTP_ERROR"
    std::string Message;  // the panel's message, or the status's reason phrase
    std::string Error() const;
};

// Shared by every caller and never changed after it is made; hold it as shared_ptr<const API>.
struct API {
    std::string BaseURL;  // usually ends in /api/v1; trailing "/" ignored
    std::string Token;
    std::shared_ptr<const HTTPClient> HTTP;  // none: a fresh client with a 60-second limit per send
    std::string Version;                     // the calling program, "desktop/0.1.0"

    // A JSON request. `path` begins with "/" and may carry its own query text; a null `body`
    // sends none. Errors carry APIError as detail when the panel answered with one.
    core::Result<Value> Do(const core::Context& ctx, std::string_view method, std::string_view path, const Query& query = {},
                           const Value& body = nullptr) const;

    // Sends everything `reader` yields as the one part "file" named `filename`, with a POST.
    core::Result<Value> Upload(const core::Context& ctx, std::string_view path, std::string_view filename, std::istream& reader) const;

    // Sends a built request and reads the answer's envelope.
    core::Result<Value> send(const core::Context& ctx, const HTTPRequest& req) const;
};

// What an answer means, as `send` reads every one: the success envelope's "data", or for a
// status of 300 or more the error envelope as APIError. Public for tests that feed it answers.
core::Result<Value> readAnswer(const HTTPResponse& res);

// Form encoding of a query: names sorted, name=value pairs escaped for a query, joined by "&".
std::string encodeQuery(const Query& query);

}  // namespace mcpserver
