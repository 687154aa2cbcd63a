/*
 * Hides typing by clearing the terminal's ECHO flag between constructor and destructor, with
 * signal handlers that restore it first. The saved settings are shared, so one EchoOff may live at
 * a time.
 */
#include "core/terminal.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace core {
namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
termios saved;
int savedFd = -1;
struct sigaction before[4];

// An interrupted prompt must not leave the terminal without echo.
void restoreAndDie(int sig) {
    tcsetattr(savedFd, TCSAFLUSH, &saved);
    signal(sig, SIG_DFL);
    // The signal is blocked inside its own handler, so the default action strikes on return.
    raise(sig);
}

}  // namespace

EchoOff::EchoOff(int fd) : fd_(fd) {
    if (fd < 0 || !isatty(fd) || tcgetattr(fd, &saved) != 0) return;
    savedFd = fd;
    struct sigaction sa {};
    sa.sa_handler = restoreAndDie;
    sigemptyset(&sa.sa_mask);
    // Handlers go in before echo goes off, and come out after it returns, leaving no gap.
    for (int i = 0; i < 4; i++) sigaction(stopSignals[i], &sa, &before[i]);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    if (!active_)
        for (int i = 0; i < 4; i++) sigaction(stopSignals[i], &before[i], nullptr);
}

EchoOff::~EchoOff() {
    if (!active_) return;
    tcsetattr(fd_, TCSAFLUSH, &saved);
    for (int i = 0; i < 4; i++) sigaction(stopSignals[i], &before[i], nullptr);
}

}  // namespace core
