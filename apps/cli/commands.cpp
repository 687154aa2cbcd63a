/*
 * Holds the table that ties each command's name and help text to the function that runs it, along
 * with the argument and JSON helpers the commands share. The entry point looks a name up in the
 * table and calls its `run` pointer with the words after that name. A command then strips or reads
 * its own options through the helpers and returns the exit status.
 */
#include "commands.hpp"

#include <algorithm>
#include <ostream>

namespace cli {

// The table needs these addresses; each definition must keep this exact signature, or the program
// no longer links.
int analyze(const Args& args, Streams& io);
int init(const Args& args, Streams& io);
int login(const Args& args, Streams& io);
int logout(const Args& args, Streams& io);
int status(const Args& args, Streams& io);
int project(const Args& args, Streams& io);

// The next word is taken as the value whatever it looks like: "--url --token" sets the URL to
// "--token". When NAME is the last word the result is false and `out` is untouched, so the caller
// reports it as a bad argument; "NAME=" succeeds with an empty value.
bool optionValue(const Args& args, size_t& i, const std::string& name, std::string& out) {
    const std::string& a = args[i];
    if (a == name && i + 1 < args.size()) {
        out = args[++i];
        return true;
    }
    if (a.starts_with(name + "=")) {
        out = a.substr(name.size() + 1);
        return true;
    }
    return false;
}

bool takeJSONFlag(Args& args) {
    auto it = std::find(args.begin(), args.end(), "--json");
    if (it == args.end()) return false;
    // Removes the first occurrence; a second "--json" stays for the caller to deal with.
    args.erase(it);
    return true;
}

void printJSON(Streams& io, const nlohmann::ordered_json& doc) {
    // Text that is not UTF-8 (a file name, a panel's answer) is shown replaced, never fails the output.
    io.out << doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

const std::vector<CommandInfo>& commands() {
    // Built on the first call and kept until exit, so pointers to its entries stay valid for the
    // whole run.
    static const std::vector<CommandInfo> table = {
        {"analyze", "analyze [--json] [--port N] DIR [SUB]", "show what Keelpost recognises in a project folder", analyze},
        {"init", "init [--json] DIR [SUB]", "write the Dockerfile, .dockerignore and keelpost.yml a project needs (never overwrites)",
         init},
        {"login", "login [--json] [--url URL] [--token TOKEN]", "sign in to your panel (asks for what is missing)", login},
        {"logout", "logout [--json]", "forget the stored panel login", logout},
        {"project", "project setup [DIR] [--json] [--path P] [--name N] [--server S] [--env E] [--domain D] [--no-deploy] [--yes]",
         "set a project up on your panel and deploy it; run it again to deploy a new version", project},
        {"status", "status [--json]", "show whether the stored panel login works, and for whom", status},
    };
    return table;
}

}  // namespace cli
