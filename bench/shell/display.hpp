#pragma once
// The window benchmarks need a display. Without one they start themselves again under
// xvfb-run, so `make bench` runs them on a machine with no desktop as well.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench_shell {

inline void needDisplay(int argc, char** argv) {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    if ((x && *x) || (wl && *wl)) return;
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                            const_cast<char*>("-screen 0 1400x900x24")};
    // argv[0] may be a bare name found on PATH; the running file is certain.
    static char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    args.push_back(self);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("xvfb-run", args.data());
    std::fprintf(stderr, "no display, and xvfb-run could not start: run under xvfb-run -a\n");
    std::exit(1);
}

}  // namespace bench_shell
