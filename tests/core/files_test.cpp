#include "core/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace {

TEST(Files, CleanLikeGo) {
    struct Case {
        std::string in, want;
    };
    for (auto& c : std::vector<Case>{{"", "."},
                                     {"a//b/./c/..", "a/b"},
                                     {"/../x", "/x"},
                                     {"../../x", "../../x"},
                                     {"/a/b/", "/a/b"},
                                     {"/", "/"}}) {
        EXPECT_EQ(core::cleanPath(c.in), c.want) << c.in;
    }
    EXPECT_EQ(core::baseName("/a/b/"), "b");
    EXPECT_EQ(core::dirName("/a/b"), "/a");
    EXPECT_EQ(core::dirName("b"), ".");
}

TEST(Files, AtomicWriteSetsModesAndReplaces) {
    char tmpl[] = "/tmp/keelpost-files-XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::string path = root + "/one/two/file.json";
    ASSERT_TRUE(core::writeFileAtomic(path, "first", 0700, 0600));
    ASSERT_TRUE(core::writeFileAtomic(path, "second", 0700, 0600));
    EXPECT_EQ(*core::readFile(path), "second");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((root + "/one/two").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing but the file is left behind in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root + "/one/two"), {}), 1);
    EXPECT_EQ(*core::readFile(path, 3), "sec");
    std::filesystem::remove_all(root);
}

}  // namespace

// A settings file replaced by a FIFO or a folder is refused at once instead of blocking.
TEST(Files, ReadFileOnlyReadsRegularFiles) {
    char tmpl[] = "/tmp/keelpost-read-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    ASSERT_EQ(mkfifo((dir + "/config.json").c_str(), 0600), 0);
    auto fifo = core::readFile(dir + "/config.json");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().text(), "read " + dir + "/config.json: not a regular file");
    EXPECT_EQ(core::readFile(dir).error().text(), "read " + dir + ": is a directory");
    std::filesystem::remove_all(dir);
}
