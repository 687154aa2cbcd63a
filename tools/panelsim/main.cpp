// panelsim [--port N] SCENARIO.json
// Serves a panel double on 127.0.0.1 and prints its address once it listens; runs until
// interrupted or terminated.

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "server.hpp"

int main(int argc, char** argv) {
    int port = 0;
    std::string scenario;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--port" || a == "-p") && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (a.starts_with("--port=")) {
            port = std::atoi(a.c_str() + 7);
        } else if (a == "--help" || a == "-h") {
            std::cout << "usage: panelsim [--port N] SCENARIO.json\n";
            return 0;
        } else if (scenario.empty() && !a.starts_with("-")) {
            scenario = a;
        } else {
            std::cerr << "panelsim: unexpected argument " << a << "\n";
            return 2;
        }
    }
    if (scenario.empty() || port < 0 || port > 65535) {
        std::cerr << "usage: panelsim [--port N] SCENARIO.json\n";
        return 2;
    }

    // Block the stop signals before any thread starts, so only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto server = panelsim::Server::load(scenario);
    if (!server) {
        std::cerr << "panelsim: " << server.error().text() << "\n";
        return 1;
    }
    if (auto r = (*server)->start(port); !r) {
        std::cerr << r.error().text() << "\n";
        return 1;
    }
    std::cout << (*server)->url() << std::endl;

    int sig = 0;
    sigwait(&stopSignals, &sig);
    (*server)->stop();
    return 0;
}
