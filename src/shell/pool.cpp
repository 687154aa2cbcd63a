/*
 * Runs jobs on detached threads that are started on demand and end after 30 idle seconds. Each
 * worker shares ownership of the state, so it can outlive the Pool.
 */
#include "shell/pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace shell {

namespace {
constexpr auto kIdleLife = std::chrono::seconds(30);
}

struct Pool::State {
    std::mutex mu;
    std::condition_variable work, gone;
    std::deque<std::function<void()>> jobs;
    size_t threads = 0, idle = 0;
    bool stopping = false;

    static void worker(std::shared_ptr<State> st) {
        std::unique_lock lk(st->mu);
        for (;;) {
            if (st->jobs.empty()) {
                // Tested only when the queue is empty, so jobs accepted before drain() still run.
                if (st->stopping) break;
                st->idle++;
                bool got = st->work.wait_for(lk, kIdleLife, [&] { return !st->jobs.empty() || st->stopping; });
                st->idle--;
                if (!got) break;
                continue;
            }
            auto job = std::move(st->jobs.front());
            st->jobs.pop_front();
            lk.unlock();
            job();
            job = nullptr;  // whatever it captured is released outside the lock
            lk.lock();
        }
        st->threads--;
        st->gone.notify_all();
    }
};

Pool::Pool() : st_(std::make_shared<State>()) {}

Pool::~Pool() { drain(std::chrono::milliseconds(0)); }

void Pool::submit(std::function<void()> job) {
    std::unique_lock lk(st_->mu);
    if (st_->stopping) return;
    st_->jobs.push_back(std::move(job));
    // A notified worker counts as idle until it wakes, hence the comparison with the queue length:
    // with one idle worker, a second quick submit sees 1 against 2 and starts a thread.
    if (st_->idle >= st_->jobs.size()) {
        st_->work.notify_one();
        return;
    }
    st_->threads++;
    lk.unlock();
    std::thread(State::worker, st_).detach();
}

bool Pool::drain(std::chrono::milliseconds grace) {
    std::unique_lock lk(st_->mu);
    st_->stopping = true;
    st_->work.notify_all();
    // False means workers were still running when the grace time ended.
    return st_->gone.wait_for(lk, grace, [&] { return st_->threads == 0; });
}

}  // namespace shell
