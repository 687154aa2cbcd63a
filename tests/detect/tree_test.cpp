/*
 * Checks how trees of files answer stat, list and read, on disk through DirTree and in memory
 * through MapTree, and how glob matches paths over a tree. The DirTree tests use a fixture that
 * gives each test a fresh temporary folder, fill it with files, links or pipes, and ask for paths
 * relative to the tree's root. A path that leaves the root, is missing or is of the wrong kind has
 * to give an empty answer instead of an error.
 */
#include "detect/tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using detect::Tree;

// A failed ASSERT in SetUp keeps the test body from running, so tests can rely on base being an
// existing, empty folder.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X, so this has to be an array that can be
        // changed, not a pointer to the literal.
        char tmpl[] = "/tmp/keelpost-tree-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
    }
    // remove_all deletes links themselves and does not follow them.
    void TearDown() override { fs::remove_all(base); }
    // rel must be relative, because base / rel drops base when rel starts with a slash. The stream
    // is a temporary that closes at the end of its statement, so the text is on disk when write
    // returns.
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(base / rel).parent_path());
        std::ofstream(base / rel) << text;
    }
    fs::path base;
};

// secret.txt really exists next to the root, so following the path would show its text.
// "../project/inner.txt" ends inside the root but passes above it, and is refused as well.
TEST_F(TempDir, PathsNeverLeaveTheRoot) {
    write("secret.txt", "outside");
    write("project/inner.txt", "inside");
    detect::DirTree tree((base / "project").string());
    for (auto* path : {"../secret.txt", "/../secret.txt", "a/../../secret.txt", "/inner.txt", "../project/inner.txt"}) {
        EXPECT_FALSE(tree.read(path, 100).has_value()) << path;
        EXPECT_EQ(tree.stat(path), Tree::Kind::none) << path;
        EXPECT_TRUE(tree.list(path).empty()) << path;
    }
    // There is no folder a: the ".." is resolved in the text of the path, since the system itself
    // would fail on the missing folder.
    EXPECT_EQ(tree.read("a/../inner.txt", 100).value_or(""), "inside");
    EXPECT_EQ(tree.read("./inner.txt", 100).value_or(""), "inside");
    EXPECT_EQ(tree.stat("a/.."), Tree::Kind::folder);
    // The length 11 keeps the zero byte and the x in the string. A C call would stop at the zero
    // byte and find inner.txt.
    EXPECT_EQ(tree.stat(std::string("inner.txt\0x", 11)), Tree::Kind::none);
}

TEST_F(TempDir, PathsLongerThanTheStackBufferWork) {
    // The root alone, and the root with the path, cross the length that is built on the stack.
    fs::path root = base / std::string(120, 'r') / std::string(120, 's');
    // 204 characters stay below the usual limit of 255 for one name, so the length comes from the
    // whole path.
    std::string name = std::string(200, 'n') + ".txt";
    write(fs::relative(root / "sub" / name, base).string(), "deep");
    detect::DirTree tree(root.string());
    for (std::string folder : {std::string("."), std::string("sub")}) {
        EXPECT_EQ(tree.stat(folder), Tree::Kind::folder) << folder;
        EXPECT_EQ(tree.list(folder).size(), 1u) << folder;
    }
    EXPECT_EQ(tree.read("sub/" + name, 100).value_or(""), "deep");
    EXPECT_EQ(tree.readListedFile("sub/./" + name, 100).value_or(""), "deep");
    EXPECT_EQ(tree.stat("sub/" + name), Tree::Kind::file);
}

// Names sort by byte value: "." comes before capitals, and capitals before small letters. Hidden
// entries are listed, and a link to a folder is listed but not as a folder.
TEST_F(TempDir, ListsInNameOrderAndTellsFolders) {
    write("b/x", "");
    write("a.txt", "");
    write("C/x", "");
    write(".hidden/x", "");
    fs::create_directory_symlink(base / "b", base / "link");
    detect::DirTree tree(base.string());
    std::vector<std::string> names;
    std::vector<bool> folders;
    for (auto& e : tree.list(".")) {
        names.push_back(e.name);
        folders.push_back(e.folder);
    }
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "C", "a.txt", "b", "link"}));
    EXPECT_EQ(folders, (std::vector<bool>{true, true, false, true, false}));
    EXPECT_TRUE(tree.list("missing").empty());
}

TEST_F(TempDir, ReadsAtMostTheLimitOfAHugeFile) {
    std::string path = (base / "package.json").string();
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(1) << 30), 0);  // 1 GiB, sparse
    close(fd);
    detect::DirTree tree(base.string());
    // A refused read would become an empty text here and fail on its size, 0 instead of 1048576.
    EXPECT_EQ(tree.read("package.json", 1 << 20).value_or("").size(), size_t(1) << 20);
}

TEST_F(TempDir, PipesAndFoldersAreNotReadAsFiles) {
    ASSERT_EQ(mkfifo((base / "fifo").c_str(), 0600), 0);
    write("dir/x", "");
    detect::DirTree tree(base.string());
    EXPECT_FALSE(tree.read("fifo", 100).has_value());  // must not block waiting for a writer
    EXPECT_EQ(tree.stat("fifo"), Tree::Kind::other);
    EXPECT_FALSE(tree.read("dir", 100).has_value());
}

// The read for listed files skips the size lookup, so it must find the end on its own: sizes
// around its first buffer and limits below, at and above them give what the plain read gives.
TEST_F(TempDir, ListedFileReadsAsThePlainRead) {
    std::string text;
    // 16384 is not a multiple of 26, so the letters do not start over at the buffer's edge: byte
    // 16384 is "e", not "a", and a block that is repeated or shifted shows up in the comparison.
    for (size_t i = 0; i < 100000; ++i) text += static_cast<char>('a' + i % 26);
    detect::DirTree tree(base.string());
    for (size_t size : {size_t(0), size_t(1), size_t(16383), size_t(16384), size_t(16385), size_t(40000), size_t(100000)}) {
        write("f", text.substr(0, size));
        for (size_t limit : {size_t(10), size_t(16384), size_t(16385), size_t(50000), size_t(1) << 20}) {
            auto listed = tree.readListedFile("f", limit);
            // An empty file must give an empty text, not a missing one.
            ASSERT_TRUE(listed.has_value()) << size << " " << limit;
            EXPECT_EQ(*listed, tree.read("f", limit).value()) << size << " " << limit;
            // Catches a mistake that both reads share: 16385 bytes with a limit of 16384 must give
            // 16384.
            EXPECT_EQ(listed->size(), std::min(size, limit)) << size << " " << limit;
        }
    }
    // Whatever took the listed file's place since: a link is not followed, a pipe does not
    // block and gives nothing, a folder has no text.
    ASSERT_EQ(symlink((base / "f").c_str(), (base / "link").c_str()), 0);
    // The link is refused even though its target f is a plain file inside the root.
    EXPECT_FALSE(tree.readListedFile("link", 100).has_value());
    ASSERT_EQ(mkfifo((base / "fifo").c_str(), 0600), 0);
    // value_or("x") tells an empty text from none. The plain read differs here: it gives nothing
    // for a pipe.
    EXPECT_EQ(tree.readListedFile("fifo", 100).value_or("x"), "");
    write("dir/x", "");
    EXPECT_FALSE(tree.readListedFile("dir", 100).has_value());
    EXPECT_FALSE(tree.readListedFile("../f", 100).has_value());
}

// A folder exists where a file's path has a slash after it: "api/cmd" is one, while "ap" is merely
// the start of a name. A folder without files needs addFolder.
TEST(MapTree, FoldersAreImpliedByFiles) {
    detect::MapTree tree{{"api/cmd/server/main.go", "package main"}, {"README", "x"}};
    tree.addFolder("empty");
    EXPECT_EQ(tree.stat("api/cmd"), Tree::Kind::folder);
    EXPECT_EQ(tree.stat("api/../README"), Tree::Kind::file);
    EXPECT_EQ(tree.stat("../README"), Tree::Kind::none);
    EXPECT_EQ(tree.stat("ap"), Tree::Kind::none);
    EXPECT_EQ(tree.stat("empty"), Tree::Kind::folder);
    std::vector<std::string> names;
    for (auto& e : tree.list(".")) names.push_back(e.name + (e.folder ? "/" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"README", "api/", "empty/"}));
    // A limit of 0 on an existing file gives empty text; "?" would mean that the file was not
    // found.
    EXPECT_EQ(tree.read("README", 0).value_or("?"), "");
}

// A star stands for exactly one level, so svc/cmd/main.go does not match, but unlike in a shell it
// takes in names with a leading dot, such as .tool.
TEST(Glob, OneLevelWildcardsInNameOrder) {
    detect::MapTree tree{
        {"svc/cmd/worker/main.go", ""}, {"svc/cmd/api/main.go", ""}, {"svc/cmd/.tool/main.go", ""}, {"svc/cmd/lib/util.go", ""},
        {"svc/cmd/main.go", ""},        {"a[1]/cmd/x/main.go", ""},  {"a1/cmd/y/main.go", ""},
    };
    EXPECT_EQ(detect::glob(tree, "svc", "cmd/*/main.go"),
              (std::vector<std::string>{"svc/cmd/.tool/main.go", "svc/cmd/api/main.go", "svc/cmd/worker/main.go"}));
    // The folder is a name, not a pattern.
    EXPECT_EQ(detect::glob(tree, "a[1]", "cmd/*/main.go"), (std::vector<std::string>{"a[1]/cmd/x/main.go"}));
    // "?" takes one character, which leaves x and y. "1" sorts before "[", so a1 comes first, and
    // the results carry no "./" in front.
    EXPECT_EQ(detect::glob(tree, ".", "*/cmd/?/main.go"), (std::vector<std::string>{"a1/cmd/y/main.go", "a[1]/cmd/x/main.go"}));
    EXPECT_TRUE(detect::glob(tree, "none", "cmd/*/main.go").empty());
}

}  // namespace
