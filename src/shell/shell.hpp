#pragma once
// The desktop shell: shows the page and carries calls and events between it and the
// application. Two transports: a GTK + WebKitGTK window, and a loopback HTTP server for
// a browser or a machine without a display.

#include <nlohmann/json.hpp>

#include <functional>
#include <iosfwd>
#include <string>

#include "core/error.hpp"
#include "shell/assets.hpp"
#include "shell/methods.hpp"

namespace shell {

// What the application may ask of the shell once it runs (the context handle).
class Context {
public:
    virtual ~Context() = default;
    // A folder-choice dialog; an empty text when the user cancels.
    virtual core::Result<std::string> chooseFolder(const std::string& title) = 0;
    // Opens an address in the user's default browser; failures are not reported.
    virtual void openURL(const std::string& url) = 0;
    // Sends a named event with one JSON value to the page; callable from any thread.
    virtual void emit(const std::string& name, const json& value) = 0;
};

struct Colour {
    unsigned char r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
    std::string title;
    // The program's name on the desktop: the window's class (matched by the menu entry's
    // StartupWMClass) and the icon it looks up in the theme. Empty keeps the toolkit's defaults.
    std::string appName;
    int width = 0, height = 0;
    int minWidth = 0, minHeight = 0;
    Colour background;
};

struct Options {
    WindowOptions window;
    // Runs once before the page can call anything, on the thread that runs the shell.
    std::function<void(Context&)> startup;
    const Methods* methods = nullptr;
    // The page's files; they must outlive the shell.
    Assets assets = embeddedAssets();
};

// Opens the window and returns when it is closed (or on SIGINT/SIGTERM). Call it from the
// process's main thread. Without a display it returns an error whose text is the reason.
core::Result<void> runWindow(const Options& opts);

// Serves the page and the methods on `hostPort` (a loopback address, port 0 for any free
// one), prints the one line with the address and token on `announce`, and returns when the
// process gets SIGINT or SIGTERM.
core::Result<void> runServe(const Options& opts, const std::string& hostPort, std::ostream& announce);

}  // namespace shell
