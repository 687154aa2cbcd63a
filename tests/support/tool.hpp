#pragma once
// Runs the keelpost command-line tool built beside the tests and collects what it printed.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace testing_support {

struct ToolRun {
    int status = -1;
    std::string out;
};

// `args` is shell text written by the test itself; standard input is empty, or the file
// `input` names.
inline ToolRun keelpost(const std::string& args, bool withStderr = false, const std::string& input = "/dev/null") {
    std::string cmd = std::string(KEELPOST_BIN) + "/keelpost " + args + " <'" + input + "'" + (withStderr ? " 2>&1" : " 2>/dev/null");
    ToolRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace testing_support
