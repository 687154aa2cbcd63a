// The Keelpost window: one application object bound to the page, shown in a web view, or
// served on loopback when KEELPOST_SERVE names an address.

#include <cstdlib>
#include <iostream>

#include "desktop/app.hpp"
#include "shell/shell.hpp"

int main() {
    desktop::App app;
    shell::Methods methods;
    app.bindTo(methods);

    shell::Options opts{
        .window = desktop::windowOptions(),
        .startup = [&app](shell::Context& ctx) { app.startup(ctx); },
        .methods = &methods,
    };

    core::Result<void> ran;
    if (const char* serve = std::getenv("KEELPOST_SERVE"); serve && *serve) {
        ran = shell::runServe(opts, serve, std::cout);
    } else {
        ran = shell::runWindow(opts);
    }
    if (!ran) {
        std::cerr << "Error: " << ran.error().text() << "\n";
        return 1;
    }
    return 0;
}
