#pragma once
// A shell context for tests: the folder dialog answers what the test set, and emitted
// events and opened addresses are recorded.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

struct FakeContext : shell::Context {
    core::Result<std::string> nextFolder = std::string();
    std::vector<std::string> dialogTitles;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, shell::json>> events;
    std::mutex m;

    core::Result<std::string> chooseFolder(const std::string& title) override {
        std::lock_guard lock(m);
        dialogTitles.push_back(title);
        return nextFolder;
    }
    void openURL(const std::string& url) override {
        std::lock_guard lock(m);
        opened.push_back(url);
    }
    void emit(const std::string& name, const shell::json& value) override {
        std::lock_guard lock(m);
        events.emplace_back(name, value);
    }
};
