#pragma once
// The wizard inside the window: its questions become "setup:prompt" events answered through
// AnswerPrompt, its output "setup:log" events of one line each, its end one "setup:done".

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/setup.hpp"

namespace desktop {

// The argument of StartSetup, as the page sends it.
struct SetupRequest {
    std::string Dir;
    std::string Path;
    std::string Name;
    std::string Server;
    std::string Env;
    std::string Domain;
    bool NoDeploy = false;
};
void from_json(const nlohmann::ordered_json& j, SetupRequest& r);

// The payload of "setup:prompt".
struct Prompt {
    int64_t ID = 0;
    std::string Kind;  // "ask", "confirm", "choose" or "secret"
    std::string Question;
    std::optional<std::vector<std::string>> Options;  // only for "choose"
    std::string Default;
};
void to_json(nlohmann::ordered_json& j, const Prompt& p);

// What a page that opens mid-run needs to catch up: the log so far, the pending question, and
// how the last run ended.
struct SetupStatus {
    bool Running = false;
    std::vector<std::string> Log;
    std::optional<Prompt> Pending;
    std::optional<std::string> Result;
};
void to_json(nlohmann::ordered_json& j, const SetupStatus& s);

// The log of the current or last run and its pending question, shared by the run's task and
// the bound methods. Keeps the last `maxLines` lines.
class setupRecord {
public:
    static constexpr size_t maxLines = 5000;

    void begin();
    void line(const std::string& text);
    void pending(std::optional<Prompt> p);
    void finish(const std::string& result);
    SetupStatus snapshot() const;

private:
    mutable std::mutex mu_;
    bool running_ = false;
    std::deque<std::string> log_;
    std::optional<Prompt> pending_;
    std::optional<std::string> result_;
};

// The wizard's output, cut into lines. Colour codes are removed; a line of only dots goes out
// at once so progress shows while the wizard waits.
class lineWriter : public commands::Writer {
public:
    explicit lineWriter(std::function<void(const std::string&)> emit) : emit_(std::move(emit)) {}
    void Write(std::string_view bytes) override;
    void Flush();

private:
    std::mutex mu_;
    std::string buf_;
    std::function<void(const std::string&)> emit_;
};

// One wizard run, answering its questions through the window.
class setupSession : public commands::SetupPrompter {
public:
    // `send` emits "setup:prompt"; `record` keeps the pending question for late pages.
    setupSession(std::function<void(const Prompt&)> send, std::shared_ptr<setupRecord> record)
        : send_(std::move(send)), record_(std::move(record)) {}

    std::string Ask(const std::string& question, const std::string& def) override;
    int64_t Choose(const std::string& question, const std::vector<std::string>& options, int64_t def) override;
    bool Confirm(const std::string& question, bool def) override;
    std::string Secret(const std::string& question) override;

    // Delivers an answer; unknown and already answered ids are ignored.
    void answer(int64_t id, const std::string& text);
    // Every waiting and later question ends at once without an answer, and so does any wait
    // between polls.
    void stop();
    bool stopped() const { return stopped_.load(); }
    // Ended by stop(): the run's waits between polls.
    const core::Context& waits() const { return waits_; }

private:
    struct slot {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        bool delivered = false;
        std::string answer;
    };
    // The answer and whether one was delivered.
    std::pair<std::string, bool> prompt(Prompt p);

    std::function<void(const Prompt&)> send_;
    std::shared_ptr<setupRecord> record_;
    std::mutex mu_;
    std::atomic<int64_t> next_{0};
    std::map<int64_t, std::shared_ptr<slot>> waiting_;
    std::atomic<bool> stopped_{false};
    core::Context waits_;
};

}  // namespace desktop
