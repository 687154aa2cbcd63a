#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "detect/analyze.hpp"
#include "detect/project.hpp"
#include "tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using detect::Tree;

// Counts what is asked of the tree underneath.
class Counting final : public Tree {
public:
    explicit Counting(const Tree& inner) : inner_(inner) {}
    Kind stat(std::string_view p) const override {
        ++asked["stat " + std::string(p)];
        return inner_.stat(p);
    }
    std::optional<std::string> read(std::string_view p, size_t limit) const override {
        ++asked["read " + std::string(p)];
        return inner_.read(p, limit);
    }
    std::vector<detect::Entry> list(std::string_view p) const override {
        ++asked["list " + std::string(p)];
        return inner_.list(p);
    }
    mutable std::map<std::string, int> asked;

private:
    const Tree& inner_;
};

std::string nodePackage(const std::string& name, const std::string& dependency) {
    return R"({"name": ")" + name + R"(", "scripts": {"build": "x build", "start": "node server.js"},
               "dependencies": {")" +
           dependency + R"(": "1.0.0"}})";
}

// Every Node.js detector looks at package.json, and every app of a workspace looks up the
// same lockfiles: each path is still asked for once in one analysis.
TEST(AnalysisTree, AnAnalysisAsksForEachPathOnce) {
    detect::MapTree tree{
        {"package.json", R"({"private": true, "workspaces": ["apps/*"]})"},
        {"package-lock.json", "{}"},
        {"apps/web/package.json", nodePackage("web", "vite")},
        {"apps/web/.env.example", "VITE_API=\nSESSION_SECRET=\n"},
        {"apps/api/package.json", nodePackage("api", "express")},
        {"apps/api/server.js", "app.listen(process.env.PORT || 8080)\n"},
        {"apps/py/requirements.txt", "-r base.txt\nflask\n"},
        {"apps/py/base.txt", "gunicorn\n"},
        {"apps/py/app.py", "app = Flask(__name__)\n"},
        {"apps/shop/composer.json", R"({"require": {"laravel/framework": "^11.0"}})"},
        {"apps/shop/artisan", ""},
    };
    Counting counting(tree);
    auto plan = detect::Analyze(counting, "", 0);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->Candidates.size(), 3u);
    EXPECT_EQ(counting.asked["read apps/web/package.json"], 1);
    for (auto& [what, times] : counting.asked) EXPECT_EQ(times, 1) << what;
}

class AnalysisTreeOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        tmp.write("app/package.json", "{}");
        tmp.write("app/src/index.ts", "export {}");
        tmp.write("shared/lib.js", "x");
        fs::create_symlink("../shared", base / "app/lib");
        fs::create_symlink("package.json", base / "app/manifest.json");
        fs::create_symlink("missing.txt", base / "app/dangling");
        ASSERT_EQ(mkfifo((base / "app/pipe").c_str(), 0600), 0);
    }
    testing_support::TempDir tmp;
    fs::path base = tmp.path();
};

// What the listings let the analysis skip asking must be what the file system would answer:
// links are followed, a dangling link is nothing, nothing is below a file.
TEST_F(AnalysisTreeOnDisk, AnswersAsTheTreeUnderneath) {
    detect::DirTree direct((base / "app").string());
    for (bool listedFirst : {false, true}) {
        detect::analysisTree cached(direct);
        if (listedFirst) {
            cached.entries(".");
            cached.entries("src");
        }
        for (auto* path : {".", "package.json", "src", "src/index.ts", "src/missing.ts", "lib", "lib/lib.js", "manifest.json", "dangling",
                           "pipe", "missing", "missing/deeper.txt", "package.json/inside", "./src/../package.json"}) {
            SCOPED_TRACE(std::string(path) + (listedFirst ? " (listed first)" : ""));
            EXPECT_EQ(cached.read(path, 100), direct.read(path, 100));
            EXPECT_EQ(cached.stat(path), direct.stat(path));
            EXPECT_EQ(cached.read(path, 100), direct.read(path, 100));
        }
    }
}

// A read with a smaller limit is kept; a later larger one still gets the whole file.
TEST(AnalysisTree, LimitsOfEarlierReadsDoNotShortenLaterOnes) {
    detect::MapTree tree{{"keelpost.yml", "0123456789"}};
    detect::analysisTree cached(tree);
    EXPECT_EQ(cached.read("keelpost.yml", 4), "0123");
    EXPECT_EQ(cached.read("keelpost.yml", 100), "0123456789");
    EXPECT_EQ(cached.read("keelpost.yml", 3), "012");
}

}  // namespace
