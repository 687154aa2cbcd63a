// The set-up wizard run on a background task with the window as its terminal.

#include "desktop/setup.hpp"

#include <charconv>
#include <thread>

#include "core/text.hpp"
#include "desktop/app.hpp"
#include "desktop/patterns.hpp"

namespace desktop {

// A missing or null key keeps the field's default.
void from_json(const nlohmann::ordered_json& j, SetupRequest& r) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "the request must be an object", &j);
    auto text = [&](const char* key, std::string& out) {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return;
        out = it->get<std::string>();  // a wrong type throws, which the method table reports
    };
    text("dir", r.Dir);
    text("path", r.Path);
    text("name", r.Name);
    text("server", r.Server);
    text("env", r.Env);
    text("domain", r.Domain);
    if (auto it = j.find("no_deploy"); it != j.end() && !it->is_null()) r.NoDeploy = it->get<bool>();
}

void to_json(nlohmann::ordered_json& j, const Prompt& p) {
    j = nlohmann::ordered_json{{"id", p.ID}, {"kind", p.Kind}, {"question", p.Question}};
    if (p.Options) j["options"] = *p.Options;
    else j["options"] = nullptr;
    j["default"] = p.Default;
}

void to_json(nlohmann::ordered_json& j, const SetupStatus& s) {
    j = nlohmann::ordered_json{{"running", s.Running}, {"log", s.Log}};
    if (s.Pending) j["prompt"] = *s.Pending;
    else j["prompt"] = nullptr;
    if (s.Result) j["result"] = *s.Result;
    else j["result"] = nullptr;
}

// Clears what the previous run left, so a snapshot taken during the new run cannot show an old
// result.
void setupRecord::begin() {
    std::lock_guard lock(mu_);
    running_ = true;
    log_.clear();
    pending_.reset();
    result_.reset();
}

// "Waiting" followed by "..." is kept as the single entry "Waiting...". An empty text is not a
// continuation and gets an entry of its own.
void setupRecord::line(const std::string& text) {
    std::lock_guard lock(mu_);
    // Dots continue the line before them, as the page shows them.
    if (!log_.empty() && !text.empty() && text.find_first_not_of('.') == std::string::npos) {
        log_.back() += text;
        return;
    }
    log_.push_back(text);
    while (log_.size() > maxLines) log_.pop_front();
}

void setupRecord::pending(std::optional<Prompt> p) {
    std::lock_guard lock(mu_);
    pending_ = std::move(p);
}

// The result is set even when the text is empty: an empty string means the run ended without
// error, while null means it has not ended.
void setupRecord::finish(const std::string& result) {
    std::lock_guard lock(mu_);
    running_ = false;
    pending_.reset();
    result_ = result;
}

SetupStatus setupRecord::snapshot() const {
    std::lock_guard lock(mu_);
    return SetupStatus{running_, std::vector<std::string>(log_.begin(), log_.end()), pending_, result_};
}

// Bytes may arrive cut anywhere: "a\nb" emits "a" and holds "b" until its newline or Flush. emit_
// runs with mu_ held, so it must not write to this same writer.
void lineWriter::Write(std::string_view bytes) {
    std::lock_guard lock(mu_);
    buf_.append(bytes);
    size_t nl;
    while ((nl = buf_.find('\n')) != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        RE2::GlobalReplace(&line, ansiRe, "");
        emit_(line);
        buf_.erase(0, nl + 1);
    }
    // Dots without a newline are sent now and removed from the buffer, so a later write does not
    // send them again.
    if (!buf_.empty() && buf_.find_first_not_of('.') == std::string::npos) {
        emit_(buf_);
        buf_.clear();
    }
}

// Sends the last line when the output ended without a newline; a remainder of only blanks is
// dropped.
void lineWriter::Flush() {
    std::lock_guard lock(mu_);
    std::string rest(core::trim(buf_));
    buf_.clear();
    if (rest.empty()) return;
    RE2::GlobalReplace(&rest, ansiRe, "");
    emit_(rest);
}

// Sends one question and blocks the run's thread until answer() or stop() marks its slot done. The
// second value is false when the session was stopped, which tells that case from an empty answer.
std::pair<std::string, bool> setupSession::prompt(Prompt p) {
    if (stopped_) return {"", false};
    p.ID = ++next_;
    auto s = std::make_shared<slot>();
    {
        std::lock_guard lock(mu_);
        // Checked again under mu_ because stop() sets the flag before it takes mu_: either the
        // flag is seen here, or the slot is already in the map when stop() empties it. Without
        // this a question could wait forever.
        if (stopped_) return {"", false};
        waiting_[p.ID] = s;
    }
    // The slot is registered before the question goes out, so even an immediate answer finds it.
    if (record_) record_->pending(p);
    send_(p);
    std::unique_lock lock(s->mu);
    // The predicate covers an answer that came before the wait began, and spurious wake-ups.
    s->cv.wait(lock, [&] { return s->done; });
    if (record_) record_->pending(std::nullopt);
    return {s->answer, s->delivered};
}

void setupSession::answer(int64_t id, const std::string& text) {
    std::shared_ptr<slot> s;
    {
        std::lock_guard lock(mu_);
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return;
        s = it->second;
        // Removing the slot first means a second answer to the same id finds nothing. The shared
        // pointer keeps the slot alive for the delivery below.
        waiting_.erase(it);
    }
    std::lock_guard lock(s->mu);
    s->answer = text;
    s->delivered = true;
    s->done = true;
    s->cv.notify_all();
}

void setupSession::stop() {
    stopped_ = true;
    waits_.cancel();
    // The slots are taken out in one swap and then woken without holding mu_. Their delivered flag
    // stays false, so the questions fall back as if unanswered.
    std::map<int64_t, std::shared_ptr<slot>> closing;
    {
        std::lock_guard lock(mu_);
        closing.swap(waiting_);
    }
    for (auto& [_, s] : closing) {
        std::lock_guard lock(s->mu);
        s->done = true;
        s->cv.notify_all();
    }
}

std::string setupSession::Ask(const std::string& question, const std::string& def) {
    auto [answer, delivered] = prompt(Prompt{0, "ask", question, std::nullopt, def});
    return delivered && !answer.empty() ? answer : def;
}

// A stopped session counts as no, even when the default is true.
bool setupSession::Confirm(const std::string& question, bool def) {
    auto [answer, delivered] = prompt(Prompt{0, "confirm", question, std::nullopt, def ? "true" : "false"});
    return delivered && answer == "true";
}

// The answer is a zero-based index. With three options "2" gives 2, while "3", "-1", "2x" and an
// empty answer give the default.
int64_t setupSession::Choose(const std::string& question, const std::vector<std::string>& options, int64_t def) {
    auto [answer, delivered] = prompt(Prompt{0, "choose", question, options, std::to_string(def)});
    if (!delivered) return def;
    int64_t n = 0;
    const char* end = answer.data() + answer.size();
    auto r = std::from_chars(answer.data(), end, n);
    if (answer.empty() || r.ec != std::errc() || r.ptr != end) return def;
    if (n < 0 || n >= static_cast<int64_t>(options.size())) return def;
    return n;
}

std::string setupSession::Secret(const std::string& question) { return prompt(Prompt{0, "secret", question, std::nullopt, ""}).first; }

// The bound methods of App.

core::Result<void> App::StartSetup(SetupRequest request) {
    auto c = client.load();
    if (!c) return core::fail("connect to your panel first");
    auto dir = allowed(request.Dir);
    if (!dir) return std::unexpected(dir.error());
    if (request.Path.find('\0') != std::string::npos) return core::fail("bad path");

    std::shared_ptr<setupSession> session;
    {
        std::lock_guard lock(mu);
        if (setup) return core::fail("a deploy is already running");
        // setup is cleared by the task in its last use of mu, so joining while holding mu cannot
        // deadlock. The join is required: assigning over a joinable std::thread terminates the
        // program.
        if (setupTask.joinable()) setupTask.join();  // the last run has ended; only its thread remains
        setupLog->begin();
        shell::Context* shellCtx = ctx;
        auto record = setupLog;
        session = std::make_shared<setupSession>(
            [shellCtx](const Prompt& p) {
                if (shellCtx) shellCtx->emit("setup:prompt", shell::json(p));
            },
            record);
        setup = session;
        // The captured session keeps the raw run.UI pointer valid for the whole run, and the
        // captured this stays valid because the destructor joins the thread.
        setupTask = std::thread([this, c, session, request, abs = *dir, shellCtx, record] {
            auto emitLog = [shellCtx, record](const std::string& line) {
                record->line(line);
                if (shellCtx) shellCtx->emit("setup:log", shell::json(line));
            };
            lineWriter out(emitLog);
            commands::SetupRun run;
            run.Dir = abs;
            run.Path = request.Path;
            run.Name = request.Name;
            run.Server = request.Server;
            run.Env = request.Env;
            run.Domain = core::trim(request.Domain).empty() ? "-" : request.Domain;
            run.NoDeploy = request.NoDeploy;
            run.Out = &out;
            run.UI = session.get();
            auto result = c->Setup(run, quitting, session->waits());
            // Flushed before finish() so an unfinished last line is in the log by the time the run
            // is shown as ended.
            out.Flush();
            // A stop takes precedence over whatever Setup returned; otherwise success gives an
            // empty text.
            std::string text = session->stopped() ? "stopped" : result ? "" : result.error().text();
            // The result is recorded and setup cleared before "setup:done" goes out, so a page
            // reacting to that event reads the final state and can start a new run.
            record->finish(text);
            {
                std::lock_guard lock(mu);
                setup.reset();
            }
            if (shellCtx) shellCtx->emit("setup:done", shell::json(text));
        });
    }
    return {};
}

void App::AnswerPrompt(int64_t id, std::string answer) {
    std::shared_ptr<setupSession> session;
    {
        std::lock_guard lock(mu);
        // Only the pointer is copied under mu. The copy keeps the session alive if the run ends
        // meanwhile, and mu is not held while the session takes its own locks.
        session = setup;
    }
    if (session) session->answer(id, answer);
}

void App::StopSetup() {
    std::shared_ptr<setupSession> session;
    {
        std::lock_guard lock(mu);
        session = setup;
    }
    if (session) session->stop();
}

SetupStatus App::SetupState() { return setupLog->snapshot(); }

App::~App() {
    // A run still going when the program ends is told to stop asking and to stop waiting.
    StopSetup();
    quitting.cancel();
    // Joined last: stopping first releases a thread blocked on a question, which this join would
    // otherwise wait for without end. The thread uses mu and setup, so it must finish before the
    // members are destroyed.
    if (setupTask.joinable()) setupTask.join();
}

}  // namespace desktop
