// Analysing a project and writing its files, as the page calls them.

#include <filesystem>

#include "app_fixture.hpp"

namespace {

using shell::json;
using testing_support::readAll;

struct AnalysisMethods : ProjectFolderFixture {
    shell::Methods methods;
    std::string project = tmp.mkdir("work/shop");

    void SetUp() override {
        ProjectFolderFixture::SetUp();
        app.bindTo(methods);
        tmp.write("work/shop/go.mod", "module shop\n");
        tmp.write("work/shop/main.go", "package main\n");
    }
};

TEST_F(AnalysisMethods, AnalyseWriteThenReadFromTheManifest) {
    auto analysis = methods.invoke("Analyze", json::array({project, ""}));
    ASSERT_TRUE(analysis.has_value()) << analysis.error().text();
    std::vector<std::string> keys;
    for (auto& [k, v] : analysis->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"plan", "keelpost_yml", "has_manifest"}));
    EXPECT_EQ((*analysis)["plan"]["stack"], "go");
    EXPECT_EQ((*analysis)["has_manifest"], false);
    std::string manifest = (*analysis)["keelpost_yml"];
    EXPECT_TRUE(manifest.starts_with("# How Keelpost runs this app.")) << manifest;

    auto written = methods.invoke("WriteFiles", json::array({project, ""}));
    ASSERT_TRUE(written.has_value()) << written.error().text();
    EXPECT_EQ(*written, json::array({".dockerignore", "Dockerfile", "keelpost.yml"}));
    EXPECT_EQ(readAll(project + "/keelpost.yml"), manifest);

    // From now on the manifest decides; its text is still shown, and nothing is written again.
    auto again = methods.invoke("Analyze", json::array({project, ""}));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)["has_manifest"], true);
    EXPECT_EQ((*again)["plan"]["summary"], "Uses the project's keelpost.yml.");
    EXPECT_EQ((*again)["keelpost_yml"], manifest);
    EXPECT_EQ(*methods.invoke("WriteFiles", json::array({project, ""})), json::array());
}

TEST_F(AnalysisMethods, RefusalsAndErrors) {
    struct Case {
        const char* method;
        json args;
        std::string error;
    };
    std::string outside = tmp.mkdir("elsewhere");
    std::string empty = tmp.mkdir("work/empty");
    tmp.write("elsewhere/go.mod", "module x\n");
    for (auto& c : std::vector<Case>{
             {"Analyze", json::array({outside, ""}), "this folder is not one of your project folders"},
             {"WriteFiles", json::array({outside, ""}), "this folder is not one of your project folders"},
             {"Analyze", json::array({project, "api"}), project + " has no folder \"api\": path not found"},
             {"WriteFiles", json::array({work + "/none", ""}), work + "/none: not a folder"},
             {"WriteFiles", json::array({empty, ""}), "the project was not recognized"},
             // The system would stop at the NUL and write into the project folder itself.
             {"WriteFiles", json::array({project, std::string("api/..") + '\0' + "x"}), "bad path"},
             {"Analyze", json::array({project, std::string(".") + '\0'}), "bad path"},
             {"RemoveFolder", json::array({work + '\0'}), "bad path"},
         }) {
        auto r = methods.invoke(c.method, c.args);
        ASSERT_FALSE(r.has_value()) << c.method << " " << c.args.dump();
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(outside + "/Dockerfile"));

    // An unrecognised project is analysed all the same, with no manifest text.
    auto unknown = methods.invoke("Analyze", json::array({empty, ""}));
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ((*unknown)["plan"]["stack"], "unknown");
    EXPECT_EQ((*unknown)["keelpost_yml"], "");
}

}  // namespace
