#include "core/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

TEST(Files, CleanLikeGo) {
    struct Case {
        std::string in, want;
    };
    for (auto& c :
         std::vector<Case>{{"", "."}, {"a//b/./c/..", "a/b"}, {"/../x", "/x"}, {"../../x", "../../x"}, {"/a/b/", "/a/b"}, {"/", "/"}}) {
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

TEST(Files, ListDirInNameOrderWithLinksAsThemselves) {
    char tmpl[] = "/tmp/keelpost-list-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::filesystem::create_directory(dir + "/b");
    std::ofstream(dir + "/a") << "x";
    std::filesystem::create_directory_symlink(dir + "/b", dir + "/C");
    auto listed = core::listDir(dir);
    ASSERT_TRUE(listed) << listed.error().text();
    std::vector<std::string> got;
    for (auto& e : *listed) got.push_back(e.name + (e.isDir ? "/" : "") + (e.isFile ? "" : e.isDir ? "" : "@"));
    EXPECT_EQ(got, (std::vector<std::string>{"C@", "a", "b/"}));
    EXPECT_EQ(core::listDir(dir + "/none").error().text(), "open " + dir + "/none: no such file or directory");
    std::filesystem::remove_all(dir);
}

TEST(Files, WriteAllReportsWhatStoppedIt) {
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    std::string big(1 << 20, 'x');  // more than a pipe holds at once: written in parts
    std::string read;
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = ::read(pipes[0], buf, sizeof buf)) > 0;) read.append(buf, static_cast<size_t>(n));
    });
    EXPECT_EQ(core::writeAll(pipes[1], big), 0);
    ::close(pipes[1]);
    reader.join();
    ::close(pipes[0]);
    EXPECT_EQ(read.size(), big.size());
    EXPECT_EQ(core::writeAll(pipes[1], "x"), EBADF);

    core::Fd fd(::open("/dev/null", O_WRONLY));
    ASSERT_TRUE(fd);
    int raw = fd.get();
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(fd);
    EXPECT_EQ(fcntl(raw, F_GETFD), -1) << "closed once, when asked";
}

}  // namespace
