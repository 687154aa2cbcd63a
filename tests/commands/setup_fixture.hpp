#pragma once
// What the wizard's tests share: output collected as text, a prompter that answers from a
// script and records every question, and a run's working state aimed at a panel double.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "commands/setup.hpp"
#include "panelsim/server.hpp"

namespace testing_support {

class StringWriter : public commands::Writer {
public:
    void Write(std::string_view text) override {
        std::lock_guard lock(mu_);
        text_ += text;
    }
    std::string text() const {
        std::lock_guard lock(mu_);
        return text_;
    }

private:
    mutable std::mutex mu_;
    std::string text_;
};

// One question as the wizard asked it: its kind ("ask", "confirm", "choose", "secret"), the
// question, the options of a choice and the default in text form.
struct Asked {
    std::string kind, question;
    std::vector<std::string> options;
    std::string def;
};

// Answers in order; when the script runs out, each question takes its default (a secret is
// empty, a confirmation its default).
class ScriptedPrompter : public commands::SetupPrompter {
public:
    using Answer = std::variant<std::string, bool, int64_t>;
    explicit ScriptedPrompter(std::vector<Answer> answers = {}) : answers_(answers.begin(), answers.end()) {}

    std::string Ask(const std::string& q, const std::string& def) override {
        asked.push_back({"ask", q, {}, def});
        auto a = next();
        if (auto* s = std::get_if<std::string>(&a); s && !s->empty()) return *s;
        return def;
    }
    int64_t Choose(const std::string& q, const std::vector<std::string>& options, int64_t def) override {
        asked.push_back({"choose", q, options, std::to_string(def)});
        auto a = next();
        if (auto* n = std::get_if<int64_t>(&a)) return *n;
        return def;
    }
    bool Confirm(const std::string& q, bool def) override {
        asked.push_back({"confirm", q, {}, def ? "true" : "false"});
        auto a = next();
        if (auto* b = std::get_if<bool>(&a)) return *b;
        return def;
    }
    std::string Secret(const std::string& q) override {
        asked.push_back({"secret", q, {}, ""});
        auto a = next();
        if (auto* s = std::get_if<std::string>(&a)) return *s;
        return "";
    }

    std::vector<Asked> asked;

private:
    Answer next() {
        if (answers_.empty()) return Answer{};
        Answer a = answers_.front();
        answers_.pop_front();
        return a;
    }
    std::deque<Answer> answers_;
};

// The API client of a panel double, signed in with `token`.
inline std::shared_ptr<const mcpserver::API> apiFor(const panelsim::Server& panel, const std::string& token) {
    return std::make_shared<const mcpserver::API>(mcpserver::API{
        .BaseURL = panel.apiURL(),
        .Token = token,
        .HTTP = std::make_shared<const mcpserver::HTTPClient>(),
        .Version = "test/0",
    });
}

// A run's working state with its output, prompter and panel set; the steps' fields are the
// test's to fill.
struct SetupHarness {
    StringWriter out;
    ScriptedPrompter ui;
    commands::projectSetup ps;

    SetupHarness(const panelsim::Server& panel, const std::string& token, std::string dir = ".") {
        ps.dir = std::move(dir);
        ps.out = &out;
        ps.ui = &ui;
        ps.api = apiFor(panel, token);
        ps.app.HTTP = std::make_shared<const mcpserver::HTTPClient>(std::chrono::seconds(60));
    }
};

}  // namespace testing_support
