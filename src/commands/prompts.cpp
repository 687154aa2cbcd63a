// The questions of a run: to the prompter when one is set, else the terminal forms.

#include <charconv>
#include <istream>
#include <string>

#include "commands/setup.hpp"
#include "core/terminal.hpp"
#include "core/text.hpp"

namespace commands {

std::string projectSetup::line() {
    std::string text;
    if (in) {
        std::getline(*in, text);
        in->clear();  // a read error or the end of input is an empty answer, not a stuck stream
    }
    return std::string(core::trim(text));
}

std::string projectSetup::ask(const std::string& question, const std::string& def) {
    if (ui) return ui->Ask(question, def);
    if (app.Yes) return def;
    if (def.empty()) say("? {}: ", question);
    else say("? {} [{}]: ", question, def);
    std::string answer = line();
    return answer.empty() ? def : answer;
}

bool projectSetup::confirm(const std::string& question, bool def) {
    if (ui) return ui->Confirm(question, def);
    if (app.Yes) return def;
    say("? {} [{}] ", question, def ? "Y/n" : "y/N");
    std::string answer = core::lower(line());
    for (const char* yes : {"y", "yes", "e", "evet"})
        if (answer == yes) return true;
    for (const char* no : {"n", "no", "h", "hayir", "hayır"})
        if (answer == no) return false;
    return def;
}

int64_t projectSetup::choose(const std::string& question, const std::vector<std::string>& options, int64_t def) {
    if (ui) return ui->Choose(question, options, def);
    if (app.Yes) return def;
    say("? {}\n", question);
    for (size_t i = 0; i < options.size(); i++) say("    {}) {}\n", i + 1, options[i]);
    say("  choice [{}]: ", def + 1);
    std::string answer = line();
    const char* p = answer.data();
    const char* end = p + answer.size();
    if (p < end && *p == '+') ++p;
    int64_t n = 0;
    auto r = std::from_chars(p, end, n);
    if (answer.empty() || r.ec != std::errc() || r.ptr != end) return def;
    if (n < 1 || n > static_cast<int64_t>(options.size())) return def;
    return n - 1;
}

std::string projectSetup::secret(const std::string& question) {
    if (ui) return ui->Secret(question);
    if (app.Yes) return "";
    say("? {}: ", question);
    App::StdinFile file = app.stdinFile ? app.stdinFile() : App::StdinFile{};
    // Echo goes off only for a real terminal; a piped answer has nothing to hide on screen.
    core::EchoOff quiet(file.terminal ? file.fd : -1);
    std::string answer = line();
    if (quiet.active()) write("\n");
    return answer;
}

}  // namespace commands
