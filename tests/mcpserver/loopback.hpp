/*
 * Lets a test script the answer and read back the requests it caused. The constructor binds a free
 * port, so url() is good as soon as it returns, and serves from a thread of its own. Handlers run
 * on httplib's threads, so the answer and the record share one mutex.
 */
#pragma once
// A real HTTP server on 127.0.0.1 whose answer each test sets, keeping what it received.

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Received {
    std::string method, path, target, body;
    httplib::Headers headers;
    httplib::MultipartFormDataMap files;
};

class Loopback {
public:
    using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

    Loopback() {
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            Answer a;
            {
                std::lock_guard lock(mu_);
                got_.push_back(Received{req.method, req.path, req.target, req.body, req.headers, req.files});
                // Copied under the lock and run outside it, so a handler that sleeps does not hold
                // up answer() or last().
                a = answer_;
            }
            if (a) a(req, res);
        };
        svr_.Get(".*", handle);
        svr_.Post(".*", handle);
        svr_.Put(".*", handle);
        svr_.Patch(".*", handle);
        svr_.Delete(".*", handle);
        port_ = svr_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
        while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Loopback() {
        // Makes the listening call return, without which the join would wait forever.
        svr_.stop();
        thread_.join();
    }

    void answer(Answer a) {
        std::lock_guard lock(mu_);
        answer_ = std::move(a);
    }
    // Answers with this status, body and content type.
    void answer(int status, std::string body, std::string type = "application/json") {
        answer([=](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            if (!body.empty() || status != 204) res.set_content(body, type);
        });
    }

    std::vector<Received> received() {
        std::lock_guard lock(mu_);
        return got_;
    }
    // Needs at least one request received; back() on an empty vector is undefined.
    Received last() {
        std::lock_guard lock(mu_);
        return got_.back();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server svr_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mu_;
    std::vector<Received> got_;
    Answer answer_;
};
