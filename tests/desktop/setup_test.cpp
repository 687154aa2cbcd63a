// The wizard inside the window: output cut into log lines, questions relayed as events and
// answered through AnswerPrompt, StopSetup, and the start and end of a run.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_fixture.hpp"
#include "core/text.hpp"
#include "desktop/setup.hpp"
#include "panelsim/server.hpp"

using shell::json;
using testing_support::ScopedEnv;

namespace {

// Passes each piece to the writer as a separate write. With flush set to false the result shows
// only what went out without waiting for the end of the output.
std::vector<std::string> linesOf(std::initializer_list<std::string_view> writes, bool flush = true) {
    std::vector<std::string> got;
    desktop::lineWriter w([&](const std::string& l) { got.push_back(l); });
    for (auto s : writes) w.Write(s);
    if (flush) w.Flush();
    return got;
}

TEST(LineWriter, Cases) {
    using L = std::vector<std::string>;
    // "two" has no line end and comes out only through Flush.
    EXPECT_EQ(linesOf({"one\ntwo"}), (L{"one", "two"}));
    // Colour codes are removed, and the lone line end still counts as an empty line.
    EXPECT_EQ(linesOf({"\33[1m[1/10] Analyze\33[0m\n", "\n"}), (L{"[1/10] Analyze", ""}));
    EXPECT_EQ(linesOf({"\33[32mok\33[0m\n"}), (L{"ok"}));
    // Only \n ends a line, so the \r stays part of the text.
    EXPECT_EQ(linesOf({"crlf\r\n"}), (L{"crlf\r"}));
    // The unfinished text is held until the next write brings its line end, and its leading spaces
    // are kept.
    EXPECT_EQ(linesOf({"  building …", "\n"}), (L{"  building …"}));
    // A remainder of nothing but white space is dropped by Flush.
    EXPECT_EQ(linesOf({"   \t "}), L{});
    // Dots alone go out at once; a word with dots waits for its line end.
    EXPECT_EQ(linesOf({"..."}, false), (L{"..."}));
    EXPECT_EQ(linesOf({"wait..."}, false), L{});
    // Each dot goes out as its own line at once. Nothing is left when the line end arrives, so
    // that gives an empty line.
    EXPECT_EQ(linesOf({"a\n", ".", ".", "\n"}), (L{"a", ".", ".", ""}));
}

// A session whose prompts land in a list the test can read.
struct Session : ::testing::Test {
    // Guards sent, which the thread asking the questions fills while the test thread reads it.
    std::mutex m;
    std::vector<desktop::Prompt> sent;
    // Shared with the session, so the tests can see which question is pending.
    std::shared_ptr<desktop::setupRecord> record = std::make_shared<desktop::setupRecord>();
    desktop::setupSession s{[this](const desktop::Prompt& p) {
                                std::lock_guard lock(m);
                                sent.push_back(p);
                            },
                            record};

    // Waits until the `n`th prompt was sent and returns it.
    desktop::Prompt waitFor(size_t n) {
        // Gives up after 2000 rounds of 1 ms, so about two seconds at the least. The lock is
        // released before each sleep, otherwise the other thread could not add its prompt.
        for (int i = 0; i < 2000; i++) {
            {
                std::lock_guard lock(m);
                if (sent.size() >= n) return sent[n - 1];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // ADD_FAILURE records the failure but does not return, so an empty prompt is handed back
        // and the caller goes on.
        ADD_FAILURE() << "no prompt " << n;
        return {};
    }
};

TEST_F(Session, AnswersAndDefaults) {
    // Answers arrive as text. An empty one gives the default for ask, but for confirm only "true"
    // means yes, so it gives false although the default passed is true. For choose, "2" is outside
    // the two options and "x" is no number, so both fall back to the default index 1. A secret is
    // returned as it is, even when empty.
    struct Case {
        std::string kind, answer;
        std::string want;
        // clang-format off
    } cases[] = {
        {"ask", "", "production"},  {"ask", "staging", "staging"}, {"confirm", "", "false"}, {"confirm", "true", "true"},
        {"confirm", "yes", "false"}, {"choose", "2", "1"},          {"choose", "-1", "1"},    {"choose", "x", "1"},
        {"choose", " 1", "1"},       {"choose", "0", "0"},          {"secret", "", ""},       {"secret", "s3", "s3"},
    };
    // clang-format on
    size_t n = 0;
    for (auto& c : cases) {
        std::string got;
        // A question blocks until it is answered, so it is asked on a second thread while this one
        // plays the page. The variable got may be read only after the join.
        std::thread wizard([&] {
            if (c.kind == "ask") got = s.Ask("Environment name", "production");
            if (c.kind == "confirm") got = s.Confirm("Push?", true) ? "true" : "false";
            if (c.kind == "choose") got = std::to_string(s.Choose("Which?", {"a", "b"}, 1));
            if (c.kind == "secret") got = s.Secret("Token");
        });
        // The session lives through all cases, so the ids go on counting: 1 for the first case, 2
        // for the second.
        auto p = waitFor(++n);
        EXPECT_EQ(p.ID, static_cast<int64_t>(n));
        EXPECT_EQ(p.Kind, c.kind);
        // The prompt has only just been seen as sent, so the session has to record a question
        // before it sends it.
        EXPECT_EQ(record->snapshot().Pending->ID, p.ID);
        s.answer(p.ID + 100, "ignored");  // an unknown id changes nothing
        s.answer(p.ID, c.answer);
        wizard.join();
        EXPECT_EQ(got, c.want) << c.kind << " " << c.answer;
        // Once the question has returned, it must no longer be shown as pending.
        EXPECT_FALSE(record->snapshot().Pending);
    }
    // The sixth case is the first choose. Its default goes out as the text "1", and a question
    // without options has null there, not an empty list.
    EXPECT_EQ(json(sent[5]).dump(), R"({"id":6,"kind":"choose","question":"Which?","options":["a","b"],"default":"1"})");
    EXPECT_EQ(json(sent[0]).dump(), R"({"id":1,"kind":"ask","question":"Environment name","options":null,"default":"production"})");
}

TEST_F(Session, StopEndsTheWaitingQuestionAndEveryLaterOne) {
    // The starting values differ from the expected ones, so the checks show that each question
    // really returned.
    bool confirmed = true;
    std::string secret = "x", asked;
    std::thread wizard([&] {
        confirmed = s.Confirm("Approve?", true);
        secret = s.Secret("Token");
        asked = s.Ask("Name", "app");
    });
    auto p = waitFor(1);
    // Stopping wakes the waiting question and makes the later ones return at once. Confirm gives
    // false although its default is true, so that a stop never counts as consent, while Ask still
    // gives its default.
    s.stop();
    wizard.join();
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(secret, "");
    EXPECT_EQ(asked, "app");
    s.answer(p.ID, "true");  // too late: ignored
    std::lock_guard lock(m);
    // Only the first question was sent; the two asked after the stop did not reach the page.
    EXPECT_EQ(sent.size(), 1u);
}

TEST(SetupRecord, KeepsTheLastLinesAndJoinsDots) {
    desktop::setupRecord r;
    r.begin();
    for (size_t i = 0; i < desktop::setupRecord::maxLines + 10; i++) r.line("line " + std::to_string(i));
    // A line of dots alone is added to the end of the last line. It takes no place of its own, so
    // the number of lines stays at the limit.
    r.line("..");
    auto snap = r.snapshot();
    ASSERT_EQ(snap.Log.size(), desktop::setupRecord::maxLines);
    EXPECT_EQ(snap.Log.front(), "line 10");
    EXPECT_EQ(snap.Log.back(), "line " + std::to_string(desktop::setupRecord::maxLines + 9) + "..");
    EXPECT_TRUE(snap.Running);
    r.finish("stopped");
    // The first 17 characters are exactly {"running":false, and the long log after them is left
    // out of the comparison.
    EXPECT_EQ(json(r.snapshot()).dump().substr(0, 17), R"({"running":false,)");
    EXPECT_EQ(*r.snapshot().Result, "stopped");
}

// The bound methods, over the method table as both transports call them.
struct Bridge : ProjectFolderFixture {
    ScopedEnv noKeyring{"KEELPOST_NO_KEYRING", "1"};
    ScopedEnv url{"KEELPOST_API_URL", std::nullopt}, token{"KEELPOST_TOKEN", std::nullopt};
    // Keeps the Git settings of the machine and its user out of the runs.
    ScopedEnv gitGlobal{"GIT_CONFIG_GLOBAL", "/dev/null"}, gitSystem{"GIT_CONFIG_NOSYSTEM", "1"};
    // There are two servers, so a request that names none leads to a question. There are no
    // projects yet, so the run has to create one.
    panelsim::Server panel{nlohmann::json::parse(R"({
      "tokens": [{"token": "t", "actor": {"name": "Ada"}}],
      "servers": [{"id": 1, "name": "fra-1", "primary_ip": "203.0.113.10", "status": "online"},
                  {"id": 2, "name": "fra-2", "primary_ip": "203.0.113.11", "status": "online"}],
      "agents": [{"server_id": 1, "roles": ["worker"]}, {"server_id": 2, "roles": ["worker", "builder"]}],
      "projects": [],
      "registries": [{"id": 1, "name": "keelpost", "host": "registry.test"}]
    })")};
    shell::Methods methods;

    void SetUp() override {
        ProjectFolderFixture::SetUp();
        ASSERT_TRUE(panel.start());
        app.bindTo(methods);
        tmp.write("work/site/index.html", "<h1>hi</h1>\n");
    }
    // A failed assertion ends only this helper; the calling test goes on.
    void signIn() { ASSERT_TRUE(app.Login(panel.url(), "t")) << "login"; }

    core::Result<json> invoke(const std::string& name, json args) { return methods.invoke(name, args); }
    // The server is left empty so that the run has to ask for it. The domain is a single space,
    // which the run treats as no domain.
    json request(const std::string& dir, bool noDeploy = false) {
        return json{{"dir", dir},          {"path", ""},    {"name", "site"},       {"server", ""},
                    {"env", "production"}, {"domain", " "}, {"no_deploy", noDeploy}};
    }

    // Returns a copy taken under the lock, because a run adds events from another thread while the
    // test reads.
    std::vector<std::pair<std::string, json>> events() {
        std::lock_guard lock(ctx.m);
        return ctx.events;
    }
    // Waits for an event of `name` past the first `from` events and returns its index.
    size_t waitEvent(const std::string& name, size_t from = 0) {
        // Waits through up to 10000 rounds of 2 ms, so at least 20 seconds, before the event is
        // reported as missing.
        for (int i = 0; i < 10000; i++) {
            auto ev = events();
            for (size_t k = from; k < ev.size(); k++)
                if (ev[k].first == name) return k;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "no " << name << " event";
        return 0;
    }
    // Call this only after a run has ended: until then the result is null, and reading it as a
    // string throws.
    std::string SetupStateResult() { return (*invoke("SetupState", json::array()))["result"].get<std::string>(); }
    // Built from the events and not from SetupState, so the two can be compared with each other.
    std::vector<std::string> log() {
        std::vector<std::string> out;
        for (auto& [n, v] : events())
            if (n == "setup:log") out.push_back(v.get<std::string>());
        return out;
    }
};

TEST_F(Bridge, RefusalsBeforeAnythingRuns) {
    // The connection is checked before the folder, so this path inside the project folders is
    // still refused.
    EXPECT_EQ(invoke("StartSetup", json::array({request(tmp / "work/site")})).error().text(), "connect to your panel first");
    signIn();
    EXPECT_EQ(invoke("StartSetup", json::array({request(tmp / "elsewhere")})).error().text(),
              "this folder is not one of your project folders");
    EXPECT_EQ(invoke("StartSetup", json::array({json{{"dir", 7}}})).error().text(), "StartSetup: argument 1 has the wrong shape");
    // A NUL would end the path early for the system: the folder above would be the one used.
    EXPECT_EQ(invoke("StartSetup", json::array({request(work + "/..", false)})).error().text(),
              "this folder is not one of your project folders");
    // The NUL is added through a std::string of length one, because a plain literal would end at
    // it and add nothing.
    EXPECT_EQ(invoke("StartSetup", json::array({request(work + "/site/.." + std::string(1, '\0'), false)})).error().text(), "bad path");
    EXPECT_EQ(invoke("StartSetup", json::array({"x"})).error().text(), "StartSetup: argument 1 has the wrong shape");
    // With no run, answers and stops do nothing.
    EXPECT_TRUE(invoke("AnswerPrompt", json::array({1, "true"})));
    EXPECT_TRUE(invoke("StopSetup", json::array()));
    // None of the refusals above may have started a run, which would show up as events.
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(invoke("SetupState", json::array())->dump(), R"({"running":false,"log":[],"prompt":null,"result":null})");
}

// A folder without Git: the questions come as events, a second start is refused while one
// waits, and the run uploads the folder before the steps that follow.
TEST_F(Bridge, RunRelaysQuestionsAndOutput) {
    signIn();
    // StartSetup returns while the run goes on in the background; otherwise this thread could not
    // answer its questions.
    ASSERT_TRUE(invoke("StartSetup", json::array({request(tmp / "work/site")})));
    size_t first = waitEvent("setup:prompt");
    json p = events()[first].second;
    EXPECT_EQ(p["id"], 1);
    EXPECT_EQ(p["kind"], "confirm");
    EXPECT_EQ(p["question"], "Add keelpost.yml (and .dockerignore, Dockerfile) to the project?");
    EXPECT_EQ(invoke("StartSetup", json::array({request(tmp / "work/site")})).error().text(), "a deploy is already running");

    auto state = *invoke("SetupState", json::array());
    EXPECT_TRUE(state["running"].get<bool>());
    // The state holds the same prompt as the event, so a page that missed the event can still show
    // and answer the question.
    EXPECT_EQ(state["prompt"], p);
    // The blank line ahead of the step title is kept as an entry of its own.
    EXPECT_EQ(state["log"][0], "");
    EXPECT_EQ(state["log"][1], "[1/10] Analyze the project");

    ASSERT_TRUE(invoke("AnswerPrompt", json::array({1, "true"})));
    // The search starts after the first prompt, or it would find that one again.
    size_t choose = waitEvent("setup:prompt", first + 1);
    EXPECT_EQ(events()[choose].second["id"], 2);
    // Each option is built from the server's name, its address and the roles of its agent.
    EXPECT_EQ(events()[choose].second["options"],
              json::array({"fra-1 (203.0.113.10, roles worker)", "fra-2 (203.0.113.11, roles worker,builder)"}));
    // The answer is an index counted from 0, so "1" picks fra-2.
    ASSERT_TRUE(invoke("AnswerPrompt", json::array({2, "1"})));
    size_t done = waitEvent("setup:done");
    // The end is the last event, so a page that has seen it has received the whole log.
    EXPECT_EQ(done, events().size() - 1);

    auto lines = log();
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("  no Git remote: the folder will be uploaded as a zip (node_modules, vendor, .git and .env files are left out)."));
    EXPECT_TRUE(has("  server: fra-2 (203.0.113.11)"));
    EXPECT_TRUE(has("  created project site"));
    EXPECT_TRUE(has("  created environment production (production)"));
    EXPECT_TRUE(has("[5/10] Upload the project"));
    // Only the start is compared, because the test does not fix the rest of the upload's name.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("  uploaded (upload-"); }));
    EXPECT_TRUE(has("[6/10] Databases and caches"));
    EXPECT_TRUE(has("  deployed."));
    EXPECT_TRUE(has("  It runs on fra-2 at 127.0.0.1:8000. Add a domain in the panel to open it from the internet."));
    // An empty result means success; otherwise it holds "stopped" or the text of an error.
    EXPECT_EQ(events()[done].second, "");
    auto after = *invoke("SetupState", json::array());
    EXPECT_FALSE(after["running"].get<bool>());
    EXPECT_EQ(after["result"], events()[done].second);
    // The counts agree only without progress dots: the record joins dots to the line before, while
    // the events carry them as separate lines.
    EXPECT_EQ(after["log"].size(), lines.size());
}

TEST_F(Bridge, StopSetupEndsWithStoppedAndANewRunStartsAgainAtOne) {
    signIn();
    ASSERT_TRUE(invoke("StartSetup", json::array({request(tmp / "work/site")})));
    // Waits for the question first, so that the stop meets a run that is waiting for an answer.
    waitEvent("setup:prompt");
    ASSERT_TRUE(invoke("StopSetup", json::array()));
    size_t done = waitEvent("setup:done");
    EXPECT_EQ(events()[done].second, "stopped");
    // The declined manifest ended the run: no further question was sent after the stop.
    size_t prompts = 0;
    // The comparison counts as 1 when it holds, so this adds up the prompt events.
    for (auto& [n, _] : events()) prompts += n == "setup:prompt";
    EXPECT_EQ(prompts, 1u);

    // Marks where the events of the first run end. Without it, the waits below would find the old
    // prompt and the old end.
    size_t before = events().size();
    ASSERT_TRUE(invoke("StartSetup", json::array({request(tmp / "work/site")}))) << "a new run starts once the last one reported its end";
    size_t again = waitEvent("setup:prompt", before);
    // The ids start again at 1, so a new run does not carry on the session of the stopped one.
    EXPECT_EQ(events()[again].second["id"], 1);
    ASSERT_TRUE(invoke("StopSetup", json::array()));
    waitEvent("setup:done", before);
}

// A build that never finishes: stopping ends the poll, and with it the run.
TEST_F(Bridge, StopDuringAPollEndsTheRun) {
    // Set before the run starts, so the build poll finds the build still running each time.
    panel.update([](nlohmann::json& s) { s["build_script"] = {"running"}; });
    signIn();
    ASSERT_TRUE(invoke("StartSetup", json::array({request(tmp / "work/site")})));
    size_t first = waitEvent("setup:prompt");
    ASSERT_TRUE(invoke("AnswerPrompt", json::array({1, "true"})));
    waitEvent("setup:prompt", first + 1);
    ASSERT_TRUE(invoke("AnswerPrompt", json::array({2, "0"})));
    // The first progress dot of the build poll.
    for (int i = 0; i < 3000; i++) {
        // A lone dot is sent without waiting for a line end, so a last line of "." shows that the
        // run is inside the poll. This waits up to 3000 rounds of 5 ms, about 15 seconds.
        auto lines = log();
        if (!lines.empty() && lines.back() == ".") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto lines = log();
    ASSERT_FALSE(lines.empty());
    // On failure the whole log is printed, to show how far the run got.
    ASSERT_EQ(lines.back(), ".") << core::join(lines, "\n");
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "[10/10] Build and deploy") != lines.end());
    ASSERT_TRUE(invoke("StopSetup", json::array()));
    size_t done = waitEvent("setup:done");
    EXPECT_EQ(events()[done].second, "stopped");
    // The page can learn of the end from the event or from the state, and both have to agree.
    EXPECT_EQ(SetupStateResult(), "stopped");
}

TEST_F(Bridge, VanishedFolderEndsTheRunWithItsError) {
    signIn();
    tmp.mkdir("work/gone");
    ASSERT_TRUE(invoke("StartSetup", json::array({request(tmp / "work/gone")})));
    // The folder still exists when StartSetup checks it, so the call succeeds. The error can then
    // reach the page only through the event that ends the run.
    std::filesystem::remove_all(tmp / "work/gone");
    size_t done = waitEvent("setup:done");
    // Only some text is required, since the wording may depend on how far the run got before the
    // folder went.
    EXPECT_FALSE(events()[done].second.get<std::string>().empty());
}

}  // namespace
