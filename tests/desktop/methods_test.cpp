// The application's methods as the page calls them: by name, with a JSON array of arguments.

#include <gtest/gtest.h>

#include "desktop/app.hpp"
#include "fake_context.hpp"
#include "tempdir.hpp"

using shell::json;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// Both environment variables point into a temporary folder, so the defaults checked below come
// from a fresh setup. tmp must stay the first member because the initialisers after it use its
// path.
struct MethodsFixture : ::testing::Test {
    TempDir tmp;
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp / "conf"};
    ScopedEnv home{"HOME", tmp / "home"};
    FakeContext ctx;
    desktop::App app;
    shell::Methods methods;
    void SetUp() override {
        app.bindTo(methods);
        app.startup(ctx);
    }
};

TEST_F(MethodsFixture, ResultsAsJson) {
    // Before a folder is configured both lists are null. The folder list emptied at the end of
    // this test gives [] instead, and comparing the dumped text keeps the two apart.
    EXPECT_EQ(methods.invoke("Folders", json::array())->dump(), "null");
    EXPECT_EQ(methods.invoke("Projects", json::array())->dump(), "null");
    EXPECT_EQ(methods.invoke("Status", json::array())->dump(), R"({"connected":false,"panel_url":"","user":"","org":"","error":""})");
    EXPECT_EQ(*methods.invoke("CloneDir", json::array()), json(tmp / "home/Keelpost"));

    tmp.write("work/api/go.mod");
    // AddFolder takes no argument: the path comes from the context's folder dialog, which the fake
    // answers with nextFolder.
    ctx.nextFolder = tmp / "work";
    EXPECT_EQ(*methods.invoke("AddFolder", json::array()), json(tmp / "work"));
    EXPECT_EQ(methods.invoke("Folders", json::array())->dump(), json::array({tmp / "work"}).dump());
    auto projects = *methods.invoke("Projects", json::array());
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0]["kind"], "go");
    EXPECT_EQ(projects[0]["root"], tmp / "work");
    // A call that succeeds without a value still holds JSON null, so it differs from a refusal,
    // which holds an error.
    EXPECT_EQ(*methods.invoke("RemoveFolder", json::array({tmp / "work"})), json(nullptr));
    EXPECT_EQ(methods.invoke("Folders", json::array())->dump(), "[]");
}

TEST_F(MethodsFixture, ErrorsAreRejectionsWithText) {
    // The dialog's error has to arrive word for word, without the method name that argument errors
    // carry in front.
    ctx.nextFolder = std::unexpected(core::Error("no folder dialog here"));
    auto r = methods.invoke("AddFolder", json::array());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no folder dialog here");
}

TEST_F(MethodsFixture, WrongShapesAreRefusedNotCrashed) {
    struct Case {
        std::string method;
        json args;
        std::string error;
    };
    // Arguments are counted from 1 in the texts, so the only element of [1] is reported as
    // argument 1. The number of arguments is checked even for methods that take none.
    std::vector<Case> cases = {
        {"RemoveFolder", json::array(), "RemoveFolder: expects 1 argument, got 0"},
        {"RemoveFolder", json::array({1}), "RemoveFolder: argument 1 must be a text, not a number"},
        {"RemoveFolder", json::array({nullptr}), "RemoveFolder: argument 1 must be a text, not null"},
        {"RemoveFolder", json::object(), "RemoveFolder: arguments must be a list"},
        {"Projects", json::array({"extra"}), "Projects: expects 0 arguments, got 1"},
        {"NoSuchMethod", json::array(), "unknown method NoSuchMethod"},
    };
    for (auto& c : cases) {
        auto r = methods.invoke(c.method, c.args);
        ASSERT_FALSE(r) << c.method << " " << c.args.dump();
        EXPECT_EQ(r.error().text(), c.error);
    }
}

}  // namespace
