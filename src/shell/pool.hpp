#pragma once
// Threads for the window's calls. A call may block for minutes (a dialog, Git, a wizard
// waiting for an answer), so the pool grows whenever no thread is idle, and threads that
// stay idle go away.

#include <chrono>
#include <functional>
#include <memory>

namespace shell {

class Pool {
public:
    Pool();
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void submit(std::function<void()> job);

    // Takes no more jobs and waits up to `grace` for the running ones; true when all ended.
    // Threads still busy after that are left to finish on their own.
    bool drain(std::chrono::milliseconds grace);

private:
    struct State;
    std::shared_ptr<State> st_;
};

}  // namespace shell
