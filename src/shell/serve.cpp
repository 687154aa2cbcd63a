#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ostream>
#include <thread>

#include "shell/loopback.hpp"
#include "shell/shell.hpp"

namespace shell {

namespace {

int gStopPipe[2] = {-1, -1};
// The handler's view of the write end: atomic, as a handler may run on any thread.
std::atomic<int> gStopWrite{-1};

extern "C" void onStopSignal(int) {
    int saved = errno;
    char b = 1;
    ssize_t n = ::write(gStopWrite.load(), &b, 1);
    (void)n;
    errno = saved;
}

// SIGINT and SIGTERM become a byte on a pipe that an ordinary thread waits for. The handler
// resets itself, so a second signal ends the process even if stopping hangs.
class StopSignals {
public:
    StopSignals() {
        if (::pipe2(gStopPipe, O_CLOEXEC) != 0) return;
        gStopWrite = gStopPipe[1];
        struct sigaction sa = {};
        sa.sa_handler = onStopSignal;
        sa.sa_flags = SA_RESETHAND | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, &oldInt_);
        ::sigaction(SIGTERM, &sa, &oldTerm_);
        installed_ = true;
    }
    ~StopSignals() {
        if (!installed_) return;
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
        gStopWrite = -1;
        ::close(gStopPipe[0]);
        ::close(gStopPipe[1]);
        gStopPipe[0] = gStopPipe[1] = -1;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Blocks until a stop signal or release().
    void wait() const {
        if (!installed_) return;
        char b;
        while (::read(gStopPipe[0], &b, 1) < 0 && errno == EINTR) {}
    }
    void release() const { onStopSignal(0); }
    bool installed() const { return installed_; }

private:
    struct sigaction oldInt_ = {}, oldTerm_ = {};
    bool installed_ = false;
};

}  // namespace

core::Result<void> runServe(const Options& opts, const std::string& hostPort, std::ostream& announce) {
    LoopbackServer server(opts);
    if (auto bound = server.bind(hostPort); !bound) return bound;
    if (opts.startup) opts.startup(server.context());

    StopSignals signals;
    std::thread watcher;
    if (signals.installed())
        watcher = std::thread([&] {
            signals.wait();
            server.stop();
        });
    announce << "Keelpost is serving at " << server.url() << std::endl;
    server.run();
    if (watcher.joinable()) {
        signals.release();
        watcher.join();
    }
    return {};
}

}  // namespace shell
