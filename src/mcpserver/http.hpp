#pragma once
// The HTTP transport under the panel client: one request in, one status and body out,
// bounded by the caller's context and by the client's own overall limit.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace mcpserver {

struct HTTPRequest {
    std::string method;  // upper case
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

struct HTTPResponse {
    int status = 0;
    std::string body;  // at most the limit the caller asked for
};

// Safe to share between threads: it holds no state beyond its limit.
class HTTPClient {
public:
    // `timeout` bounds each request as a whole; zero sets no limit of its own.
    explicit HTTPClient(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) : timeout_(timeout) {}

    std::chrono::milliseconds timeout() const { return timeout_; }

    // Sends the request and reads at most `maxBody` bytes of the answer; the rest is never
    // read. Transport failures come back as "Get \"URL\": reason"; a passed deadline or a
    // cancelled context wraps core::ErrDeadlineExceeded or core::ErrCanceled.
    core::Result<HTTPResponse> send(const core::Context& ctx, const HTTPRequest& req, size_t maxBody) const;

private:
    std::chrono::milliseconds timeout_;
};

// The standard reason phrase of an HTTP status ("Not Found"), empty when it has none.
std::string statusText(int status);

}  // namespace mcpserver
