// keelpost login [--url URL] [--token TOKEN]: checks the login against the panel and keeps it
// where the desktop app finds it too.

#include <unistd.h>

#include <iostream>
#include <string>

#include "commands.hpp"
#include "core/terminal.hpp"
#include "keelpost/client.hpp"
#include "keelpost/status.hpp"
#include "panel_common.hpp"

namespace cli {
namespace {

// Reads one line; with the terminal's echo off when standard input is a terminal, so the
// token never shows on screen.
std::string readSecret(Streams& io) {
    core::EchoOff quiet(&io.in == &std::cin ? STDIN_FILENO : -1);
    std::string line;
    std::getline(io.in, line);
    if (quiet.active()) io.err << "\n";
    return line;
}

}  // namespace

int login(const Args& given, Streams& io) {
    Args args = given;
    bool asJSON = takeJSONFlag(args);
    std::string url, token;
    for (size_t i = 0; i < args.size(); i++) {
        if (optionValue(args, i, "--url", url) || optionValue(args, i, "--token", token)) continue;
        io.err << "usage: keelpost login [--json] [--url URL] [--token TOKEN]\n";
        return 2;
    }
    if (url.empty()) {
        io.err << "Panel address: " << std::flush;
        std::getline(io.in, url);
    }
    if (token.empty()) {
        io.err << "API token: " << std::flush;
        token = readSecret(io);
    }
    auto client = keelpost::Login(url, token, panelVersion, panelProgram);
    if (!client) {
        io.err << "keelpost: " << client.error().text() << "\n";
        return 1;
    }
    auto status = keelpost::CheckStatus(*client);
    if (asJSON) {
        printJSON(io, {{"panel_url", keelpost::redactedURL((*client)->PanelURL())}, {"user", status.User}, {"org", status.Org}});
        return 0;
    }
    io.out << "logged in to " << keelpost::redactedURL((*client)->PanelURL());
    if (!status.User.empty()) io.out << " as " << status.User;
    io.out << "\n";
    return 0;
}

}  // namespace cli
