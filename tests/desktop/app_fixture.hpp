#pragma once
// An application started on a private configuration whose one project folder is a temporary one.

#include <gtest/gtest.h>

#include "desktop/app.hpp"
#include "fake_context.hpp"
#include "tempdir.hpp"

struct ProjectFolderFixture : ::testing::Test {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv xdg{"XDG_CONFIG_HOME", tmp / "conf"};
    testing_support::ScopedEnv home{"HOME", tmp / "home"};
    FakeContext ctx;
    desktop::App app;
    std::string work = tmp.mkdir("work");

    void SetUp() override {
        tmp.write("conf/keelpost-desktop/config.json", R"({"folders": [")" + work + R"("], "clone_dir": ""})");
        app.startup(ctx);
    }
};
