/*
 * Runs the built command-line tool as a child process and checks its exit status and the text it
 * prints. The tests build an argument string, pass it to one helper that goes through the shell,
 * and compare the captured output with JSON values, fragments or message beginnings. KEELPOST_BIN
 * and DETECT_FIXTURES have to be defined when this is compiled, and the fixtures folder needs a
 * project named mono with web and api apps.
 */
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs the tool with the arguments (shell-quoted here; they come from this file only).
ToolRun keelpost(const std::string& args, bool withStderr = false) {
    // By default stderr is dropped, so a stray message cannot end up in the JSON that a test
    // parses. With withStderr it joins stdout, because the failure messages are compared too.
    std::string cmd = std::string(KEELPOST_BIN) + "/keelpost " + args + (withStderr ? " 2>&1" : " 2>/dev/null");
    ToolRun r;
    FILE* p = popen(cmd.c_str(), "r");
    // The status is still -1 here, which no test expects, so a shell that cannot be started shows
    // up as a failed check.
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    // A child ended by a signal has no exit code; it reports -1 instead of a misleading number.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

const std::string fixtures = DETECT_FIXTURES;

TEST(CLI, AnalyzeJSON) {
    ToolRun r = keelpost("analyze --json --port 8081 '" + fixtures + "/mono' web");
    ASSERT_EQ(r.status, 0) << r.out;
    // The ordered variant keeps the keys as printed, which lets the next check pin their order.
    // Invalid JSON throws and fails the test.
    auto doc = nlohmann::ordered_json::parse(r.out);
    std::vector<std::string> keys;
    for (auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"plan", "keelpost_yml", "has_manifest"}));
    EXPECT_EQ(doc["keelpost_yml"], "");
    EXPECT_EQ(doc["has_manifest"], false);
    EXPECT_EQ(doc["plan"]["path"], "web");
    EXPECT_EQ(doc["plan"]["stack"], "nextjs");
    // 8081 is the host port from --port, bound to loopback; 3000 is the port inside the container.
    EXPECT_NE(doc["plan"]["config"]["compose"].get<std::string>().find("127.0.0.1:8081:3000"), std::string::npos);
}

TEST(CLI, AnalyzeReport) {
    ToolRun r = keelpost("analyze '" + fixtures + "/mono'");
    ASSERT_EQ(r.status, 0) << r.out;
    // The fragments are searched one by one, so their order and the text between them may change
    // freely.
    for (auto* part : {"Next.js 14 (stack nextjs, confidence high) in web", "Next.js 14 app in web/. Needs PostgreSQL.",
                       "PostgreSQL as db (DATABASE_URL)", "DATABASE_URL: binding, required (from the database binding)",
                       "STRIPE_SECRET_KEY: ask, optional (listed in .env.example)",
                       "This repository contains several apps (web, api).", "api: Go", "web/Dockerfile",
                       "web/.dockerignore"}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
}

TEST(CLI, AnalyzeFailures) {
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    for (auto& c : std::vector<Case>{
             {"analyze '" + fixtures + "/mono' nope", 1, fixtures + "/mono has no folder \"nope\": path not found\n"},
             {"analyze '" + fixtures + "/mono/web/package.json'", 1, fixtures + "/mono/web/package.json: not a folder\n"},
             {"analyze --port x '" + fixtures + "'", 2, "keelpost analyze: --port needs a port number, not \"x\"\n"},
             {"analyze", 2, "keelpost analyze: give a project folder and, optionally, a sub-folder\n"},
         }) {
        // Status 1 goes with a path that cannot be analysed, status 2 with wrong arguments.
        ToolRun r = keelpost(c.args, true);
        EXPECT_EQ(r.status, c.status) << c.args;
        // Only the beginning is compared, so more text may follow the message. Output shorter than
        // the message still counts as a mismatch.
        EXPECT_EQ(r.out.substr(0, c.message.size()), c.message) << c.args;
    }
}

}  // namespace
