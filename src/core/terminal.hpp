#pragma once
// Typing that must not show on screen (a token, a password): the terminal's echo off for as
// long as this lives, and back on even when the program is interrupted meanwhile.

namespace core {

class EchoOff {
public:
    // Turns echo off on `fd` when it is a terminal; does nothing otherwise.
    explicit EchoOff(int fd);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    // True when echo was turned off (so the caller ends the hidden line itself).
    bool active() const { return active_; }

private:
    int fd_;
    bool active_ = false;
};

}  // namespace core
