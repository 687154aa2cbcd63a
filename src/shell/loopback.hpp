#pragma once
// The loopback transport: the page and the method table over HTTP on a loopback address,
// for a browser during development and for end-to-end tests. A random token per run gates
// calls and events; Host and Origin checks keep other sites (and DNS rebinding) out.

#include <memory>
#include <string>

#include "core/error.hpp"
#include "shell/shell.hpp"

namespace shell {

struct LoopbackAddress {
    std::string host;  // as given: "127.0.0.1", "::1", "localhost"
    int port = 0;
};

// Parses "HOST:PORT" ("[::1]:PORT" for IPv6) and refuses any host that is not loopback.
core::Result<LoopbackAddress> parseLoopback(const std::string& hostPort);

class LoopbackServer {
public:
    explicit LoopbackServer(const Options& opts);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Binds and listens; connections wait in the backlog until run().
    core::Result<void> bind(const std::string& hostPort);

    const std::string& origin() const;  // http://HOST:PORT
    const std::string& url() const;     // origin + "/?token=" + token
    const std::string& token() const;
    int port() const;

    // The handle given to the start-up hook: events go to the event stream, dialogs fail.
    Context& context();

    // Serves until stop(); returns at once if bind() did not succeed.
    void run();
    // Callable from any thread, also before run().
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell
