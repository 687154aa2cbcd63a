// The example environment file (".env.example") of a project: any bytes, read as NAME=value lines.

#include <re2/re2.h>

#include <set>

#include "detect/project.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(fuzz::bytes(data, size));
    detect::MapTree tree{{".env.example", text}};
    detect::project p(tree, ".");
    const detect::envFile& env = p.envExample();

    static const RE2 name("[A-Z][A-Z0-9_]*");
    std::set<std::string_view> seen;
    for (auto& [n, v] : env.variables()) {
        fuzz::check(seen.insert(n).second, "a name is listed twice", n);
        fuzz::check(RE2::FullMatch(n, name), "a name that is not a variable name", n);
        fuzz::check(env.lists(n) && env.value(n) == v, "a listed name whose lookup gives another value", n);
        // A value is a piece of one line of the text, without the quotation marks around it.
        fuzz::check(text.find(std::string(n) + "=") != std::string::npos, "a name that is not in the text", n);
        fuzz::check(text.find(v) != std::string::npos, "a value that is not in the text", v);
        fuzz::check(v.find('\n') == std::string::npos, "a value over two lines", v);
        fuzz::check(v.empty() || (v.front() != '"' && v.front() != '\'' && v.back() != '"' && v.back() != '\''),
                    "a value that keeps a quotation mark at an end", v);
    }

    // Secret-like names become "ask" secrets, each once.
    p.askSecrets(env, [](std::string_view) { return false; });
    std::set<std::string> secrets;
    for (auto& s : p.plan.Secrets) {
        fuzz::check(env.lists(s.Name), "a secret that the file does not list", s.Name);
        fuzz::check(secrets.insert(s.Name).second, "a secret added twice", s.Name);
    }
    return 0;
}
