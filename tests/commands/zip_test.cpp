// The upload archive, read back with libzip (an independent reader) entry by entry, and
// checked by Info-ZIP's `unzip -t`.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "commands/setup.hpp"
#include "commands/zip_writer.hpp"
#include "core/process.hpp"
#include "tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// Builds project trees on disk, zips them with commands::zipFolder and compares the archive's
// names, contents, modes and times with the files behind them. In the ZipFolder fixture, zipOk()
// passes a finished archive through readZip(), which turns it into entry values, while zipFails()
// returns the error text and checks that TMPDIR is empty. Both delete the archive, so a test can
// call them in turn. Setups that change the process for good go through zipInChild(), whose forked
// child sends the error text back over a pipe. The ZipWriter tests drive zipWriter and dosDateTime
// directly.
struct entry {
    std::string name;
    uint16_t method = 0;
    uint64_t size = 0;
    std::string content;
    uint8_t opsys = 0;
    uint32_t mode = 0;  // the high 16 bits of the external attributes
    time_t mtime = 0;
    std::string extTime;  // the central directory's 0x5455 field
};

// Every entry of the archive in central-directory order, with its content, after libzip's
// consistency checks of local against central headers.
std::vector<entry> readZip(const std::string& path) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    // ASSERT_* needs a function returning void, so a failed open is recorded with EXPECT and the
    // caller gets an empty list.
    EXPECT_NE(za, nullptr) << "libzip error " << err;
    if (!za) return {};
    std::vector<entry> out;
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        EXPECT_EQ(zip_stat_index(za, i, 0, &st), 0);
        entry e;
        e.name = st.name;
        e.method = st.comp_method;
        e.size = st.size;
        e.mtime = st.mtime;
        uint32_t attr = 0;
        zip_file_get_external_attributes(za, i, 0, &e.opsys, &attr);
        // A Unix mode sits above the 16 DOS attribute bits: 0x81A40000 >> 16 is 0x81A4, octal
        // 0100644, a regular file with mode 0644.
        e.mode = attr >> 16;
        zip_uint16_t len = 0;
        // The bytes belong to the archive handle, so they are copied before zip_discard. An entry
        // without the field keeps an empty extTime.
        if (auto* field = zip_file_extra_field_get_by_id(za, i, 0x5455, 0, &len, ZIP_FL_CENTRAL))
            e.extTime.assign(reinterpret_cast<const char*>(field), len);
        zip_file_t* f = zip_fopen_index(za, i, 0);
        EXPECT_NE(f, nullptr) << e.name;
        if (f) {
            e.content.resize(st.size);
            EXPECT_EQ(zip_fread(f, e.content.data(), st.size), static_cast<zip_int64_t>(st.size)) << e.name;
            zip_fclose(f);  // checks the CRC
        }
        out.push_back(std::move(e));
    }
    // The archive was only read, so the handle is dropped without writing anything back. This also
    // frees the names and fields it lent out.
    zip_discard(za);
    return out;
}

std::vector<std::string> names(const std::vector<entry>& entries) {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(e.name);
    return out;
}

// The iteration order is unspecified, which does no harm here: callers only ask whether the list
// is empty.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
}

// Keeps the low 8 bits of one generator draw per byte, which leaves Deflate nothing to shorten.
// The standard fixes mt19937_64's output, so a fixed seed gives the same bytes on each run, as
// long as the order of the draws stays the same.
std::string randomText(std::mt19937_64& rng, size_t size) {
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Strings together ten short fragments at random, so the text repeats itself and compresses well,
// unlike randomText().
std::string wordyText(std::mt19937_64& rng, size_t size) {
    const char* words[] = {"return ", "const ", "value", "(", ");\n", "  ", "if ", "user", ".name", " = "};
    std::string s;
    while (s.size() < size) s += words[rng() % 10];
    // The last fragment may overshoot by up to 6 bytes, as the longest, "return ", has 7. The cut
    // gives exactly the size asked for.
    s.resize(size);
    return s;
}

// Each test zips a project folder of its own with TMPDIR aimed at a private folder, so that
// what zipFolder leaves behind there can be seen.
class ZipFolder : public ::testing::Test {
protected:
    // Declared before tmpdir, whose initializer calls tmp.path(). Members are built in this order
    // and destroyed in reverse.
    TempDir project, tmp;
    ScopedEnv tmpdir{"TMPDIR", tmp.path()};

    // The default limit is 60 MiB. The archive is deleted once it has been read, so a later
    // zipFails() in the same test still finds TMPDIR empty.
    std::vector<entry> zipOk(int64_t limit = 60 << 20) {
        auto r = commands::zipFolder(project.path(), limit);
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
        if (!r) return {};
        EXPECT_EQ(fs::path(r->path).parent_path(), fs::path(tmp.path()));
        std::string base = fs::path(r->path).filename().string();
        // The prefix has 16 characters and ".zip" has 4, so a length above 20 demands at least one
        // character between them.
        EXPECT_TRUE(base.starts_with("keelpost-upload-") && base.ends_with(".zip") && base.size() > 20) << base;
        EXPECT_EQ(static_cast<uintmax_t>(r->size), fs::file_size(r->path));
        auto entries = readZip(r->path);
        fs::remove(r->path);
        return entries;
    }

    // The error's text, checking that no temporary file was left.
    std::string zipFails(int64_t limit) {
        auto r = commands::zipFolder(project.path(), limit);
        EXPECT_FALSE(r);
        // An unexpected success has already been reported above. Its archive is removed so that
        // the next check speaks only of stray temporary files.
        if (r) fs::remove(r->path);
        EXPECT_TRUE(listDir(tmp.path()).empty());
        return r ? "" : r.error().text();
    }
};

TEST_F(ZipFolder, EntriesInWalkOrderWithSizeModeAndTime) {
    project.write("b.txt", "bee\n");
    project.write("a.txt", "ay\n");
    project.write("A.txt", "upper\n");
    project.write("a/z.txt", std::string(5000, 'z'));
    project.write("a/b/c.txt", "");
    project.write("a-b/x", "dash");
    project.mkdir("empty/deeper");
    project.mkdir("a/nothing");
    // Three different modes, set with chmod because the umask does not affect it. They are looked
    // up below by position: a/z.txt is entry 2, b.txt entry 5 and A.txt entry 0.
    chmod((project / "a/z.txt").c_str(), 0755);
    chmod((project / "b.txt").c_str(), 0600);
    chmod((project / "A.txt").c_str(), 0640);
    const time_t when = 1700000000;  // an even second, as DOS times hold
    struct timespec times[2] = {{when, 0}, {when, 0}};
    // Must follow the write of a.txt, which would set the modification time to the present. The
    // second element of times is the modification time, the first the access time.
    utimensat(AT_FDCWD, (project / "a.txt").c_str(), times, 0);

    auto entries = zipOk();
    // Depth first, each folder in byte order: "A" < "a" < "a-b" < "a.txt"; no folder entries.
    EXPECT_EQ(names(entries), (std::vector<std::string>{"A.txt", "a/b/c.txt", "a/z.txt", "a-b/x", "a.txt", "b.txt"}));
    for (auto& e : entries) {
        EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
        EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX) << e.name;
        EXPECT_TRUE(S_ISREG(e.mode)) << e.name;
        EXPECT_EQ(e.content, testing_support::readAll(project / e.name)) << e.name;
        EXPECT_EQ(e.size, e.content.size()) << e.name;
        // One flag byte and a 4-byte modification time.
        EXPECT_EQ(e.extTime.size(), 5u) << e.name;
    }
    EXPECT_EQ(entries[2].mode & 07777, 0755u);
    EXPECT_EQ(entries[5].mode & 07777, 0600u);
    EXPECT_EQ(entries[0].mode & 07777, 0640u);
    EXPECT_EQ(entries[4].mtime, when);  // from the DOS time
    uint32_t ext;
    // The time starts after the flag byte, at an unaligned address, hence the memcpy. Comparing it
    // as a native integer assumes a little-endian host, since the field is stored little-endian.
    std::memcpy(&ext, entries[4].extTime.data() + 1, 4);
    EXPECT_EQ(entries[4].extTime[0], 1);
    EXPECT_EQ(ext, static_cast<uint32_t>(when));
}

TEST_F(ZipFolder, SkipRules) {
    struct Case {
        std::string path;
        bool kept;
    };
    // The rows share one tree, so they influence each other: composer.json is a case of its own
    // and also the reason vendor/autoload.php is dropped. Near misses stand beside the rules, such
    // as node_modules.txt against node_modules/ and .env.example against .env.example.bak.
    const std::vector<Case> cases = {
        {"src/app.js", true},
        {"node_modules/x/index.js", false},
        {"src/deep/node_modules/y.js", false},
        {".git/HEAD", false},
        {"lib/sub/.git/config", false},
        {".venv/bin/python", false},
        {"venv/lib/a.py", false},
        {"app/__pycache__/a.pyc", false},
        {".idea/workspace.xml", false},
        {"web/.next/cache", false},
        {".nuxt/x.js", false},
        {"vendor/autoload.php", false},  // root vendor with composer.json
        {"lib/vendor/keep.php", true},   // vendor deeper down is kept
        {"composer.json", true},
        {".env", false},
        {".env.local", false},
        {".envrc", false},
        {".environment", false},
        {"config/.env.production", false},
        {".env.example", true},
        {"config/.env.example", true},
        {".env.example.bak", false},
        {"env.txt", true},
        {".DS_Store", false},
        {"img/.DS_Store", false},
        {".gitignore", true},
        {"node_modules.txt", true},
    };
    for (auto& c : cases) project.write(c.path, c.path);
    std::vector<std::string> want;
    for (auto& c : cases)
        if (c.kept) want.push_back(c.path);
    std::sort(want.begin(), want.end());  // here the byte order of whole paths is the walk order
    EXPECT_EQ(names(zipOk()), want);
}

TEST_F(ZipFolder, VendorKeptWithoutComposerJsonAtTheRoot) {
    project.write("vendor/lib.php", "<?php");
    // sub holds both composer.json and vendor, yet its vendor is kept: the rule looks at the root
    // alone.
    project.write("sub/composer.json", "{}");
    project.write("sub/vendor/x.php", "<?php");
    EXPECT_EQ(names(zipOk()), (std::vector<std::string>{"sub/composer.json", "sub/vendor/x.php", "vendor/lib.php"}));
}

TEST_F(ZipFolder, LinksAndSpecialFilesAreNeitherFollowedNorStored) {
    TempDir outside;
    outside.write("secret.txt", "outside");
    outside.write("folder/inner.txt", "outside");
    project.write("real.txt", "inside");
    project.write("sub/file.txt", "inside");
    ASSERT_EQ(symlink((outside / "secret.txt").c_str(), (project / "to-file").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (project / "to-folder").c_str()), 0);
    // Following this link would lead back to the project folder and from there into sub/loop
    // again, without end. The link "self" does the same one level up.
    ASSERT_EQ(symlink("..", (project / "sub/loop").c_str()), 0);
    ASSERT_EQ(symlink(".", (project / "self").c_str()), 0);
    ASSERT_EQ(symlink("missing", (project / "dangling").c_str()), 0);
    // Its target is an ordinary file of the project, which shows that links are left out wherever
    // they point, not just when they lead outside.
    ASSERT_EQ(symlink("real.txt", (project / "inside-link.txt").c_str()), 0);
    // A pipe would block a reader that opened it.
    ASSERT_EQ(mkfifo((project / "pipe").c_str(), 0644), 0);
    auto entries = zipOk();
    EXPECT_EQ(names(entries), (std::vector<std::string>{"real.txt", "sub/file.txt"}));
    for (auto& e : entries) EXPECT_EQ(e.content, "inside");
}

TEST_F(ZipFolder, RawSizeLimitBoundary) {
    const int64_t limit = 1000;  // 4 × limit = 4000 bytes of files
    // 2500 + 1500 = 4000 bytes is exactly the allowance and passes; the one-byte d.txt makes it
    // 4001 and is refused. Runs of one letter shrink to a few bytes, so the archive itself stays
    // below its limit of 1000.
    project.write("a.txt", std::string(2500, 'a'));
    project.write("b/c.txt", std::string(1500, 'c'));
    EXPECT_EQ(zipOk(limit).size(), 2u);
    project.write("d.txt", "d");
    // The message gives whole MiB rounded down, so an allowance of 4000 bytes reads as 0 MB.
    EXPECT_EQ(zipFails(limit), "the folder is too large to upload (over 0 MB before compression); leave out build output and data "
                               "files, or push it to GitHub/GitLab");
}

TEST_F(ZipFolder, RawSizeLimitIsCheckedBeforeReading) {
    // A sparse file one byte over 240 MiB: refused from its size alone.
    int fd = open((project / "data.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Four times the 60 MiB limit is 240 MiB, or 251658240 bytes; the file is made one byte
    // longer. ftruncate extends it without writing data.
    ASSERT_EQ(ftruncate(fd, (int64_t{240} << 20) + 1), 0);
    close(fd);
    EXPECT_EQ(zipFails(60 << 20), "the folder is too large to upload (over 240 MB before compression); leave out build output and data "
                                  "files, or push it to GitHub/GitLab");
}

TEST_F(ZipFolder, ArchiveLimitBoundary) {
    std::mt19937_64 rng(1);
    project.write("noise.bin", randomText(rng, 3000));  // does not compress: the archive exceeds 1/4 of it
    // A first run under a roomy limit measures the archive. The same tree is then zipped with
    // exactly that size as the limit, which must pass, and with one byte less, which must fail.
    // This relies on equal input giving an equal size.
    auto first = commands::zipFolder(project.path(), 1 << 20);
    ASSERT_TRUE(first);
    int64_t size = first->size;
    fs::remove(first->path);

    auto exact = commands::zipFolder(project.path(), size);
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_EQ(exact->size, size);
    fs::remove(exact->path);
    EXPECT_EQ(zipFails(size - 1), "the zip is 0 MB; the limit is 0 MB. Leave out large files, or push the project to GitHub/GitLab");
}

TEST_F(ZipFolder, ArchiveLimitNamesWholeMiB) {
    std::mt19937_64 rng(2);
    project.write("video.mp4", randomText(rng, (7 << 19)));  // 3.5 MiB that do not compress
    // The limit of 2 MiB + 1 byte allows a little over 8 MiB of files, so the 3.5 MiB pass the raw
    // check and only the archive's size can fail. Both figures are rounded down, to 3 and 2.
    EXPECT_EQ(zipFails((2 << 20) + 1), "the zip is 3 MB; the limit is 2 MB. Leave out large files, or push the project to GitHub/GitLab");
}

TEST_F(ZipFolder, MissingFolderAndTemporaryFolder) {
    std::string missing = project / "nope";
    auto r = commands::zipFolder(missing, 60 << 20);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "open " + missing + ": no such file or directory");
    EXPECT_TRUE(listDir(tmp.path()).empty());

    // Replaces the fixture's TMPDIR with a folder that does not exist. The expected message shows
    // "*" where a real archive name has its varying part.
    ScopedEnv gone("TMPDIR", tmp / "gone");
    project.write("a.txt", "a");
    r = commands::zipFolder(project.path(), 60 << 20);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "create " + tmp.path() + "/gone/keelpost-upload-*.zip: no such file or directory");
}

// Runs zipFolder in a child process after `setup` has run there: the error text, or "" on
// success. `skipped` tells that the setup could not be done.
std::string zipInChild(const std::string& root, const std::string& tmpdir, const std::function<bool()>& setup, bool& skipped) {
    // The setups drop root or lower a hard limit, which a process may be unable to undo, so they
    // happen in a forked child and leave the test runner as it was.
    int pipefd[2];
    if (pipe(pipefd) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        // Status 3 is how the parent learns that the setup failed. _exit skips the exit handlers
        // and buffered output inherited from the test runner.
        if (!setup()) _exit(3);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        auto r = commands::zipFolder(root, 60 << 20);
        std::string text = r ? "" : r.error().text();
        if (r) unlink(r->path.c_str());
        (void)!write(pipefd[1], text.data(), text.size());
        _exit(0);
    }
    // The parent's copy of the write end has to go before the read loop: while it stays open,
    // read() never reports the end of the data and the parent would wait forever.
    close(pipefd[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    // Comes after the pipe is drained, so a child with much to write is not left blocked while the
    // parent waits for it to exit.
    waitpid(pid, &status, 0);
    // The exit status has meaning only if the child ended by itself, hence WIFEXITED first.
    skipped = WIFEXITED(status) && WEXITSTATUS(status) == 3;
    return text;
}

// Root reads files whatever their mode: the child becomes an ordinary user first.
bool becomeUser() { return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0); }

TEST_F(ZipFolder, UnreadableFileOrFolderStopsWithItsName) {
    project.write("a.txt", "a");
    project.write("src/secret.txt", "s");
    // Files after the failing one keep the workers busy when it fails.
    for (int i = 0; i < 300; ++i) project.write("src/z" + std::to_string(i) + ".txt", std::string(5000, 'z'));
    project.write("locked/x.txt", "x");
    // The empty name stands for the project folder itself. The child may run as another user, who
    // needs to list and enter these folders to reach the file that is meant to fail.
    for (auto* dir : {"", "src", "locked"}) chmod((project / dir).c_str(), 0755);
    // That user must also be able to create the archive here, or the run would fail for the wrong
    // reason.
    chmod(tmp.path().c_str(), 0777);

    chmod((project / "src/secret.txt").c_str(), 0);
    bool skipped = false;
    // becomeUser gives up the group before the user, since after setuid the process would no
    // longer have the right to change its group.
    std::string text = zipInChild(project.path(), tmp.path(), becomeUser, skipped);
    if (skipped) GTEST_SKIP() << "running as root without the right to become another user";
    EXPECT_EQ(text, "open " + project / "src/secret.txt" + ": permission denied");
    EXPECT_TRUE(listDir(tmp.path()).empty());

    // The file is made readable again before the folder is locked, so each run meets a single
    // obstacle.
    chmod((project / "src/secret.txt").c_str(), 0644);
    chmod((project / "locked").c_str(), 0);
    EXPECT_EQ(zipInChild(project.path(), tmp.path(), becomeUser, skipped), "open " + project / "locked" + ": permission denied");
    EXPECT_TRUE(listDir(tmp.path()).empty());
    // Without this an ordinary user could not list the folder or delete x.txt from it during
    // cleanup.
    chmod((project / "locked").c_str(), 0755);
}

TEST_F(ZipFolder, WriteFailureNamesTheArchiveAndRemovesIt) {
    std::mt19937_64 rng(5);
    // 50 files of 40000 random bytes make 2000000 bytes, about twenty times what the file size
    // limit lets through.
    for (int i = 0; i < 50; ++i) project.write("f" + std::to_string(i), randomText(rng, 40000));
    // The archive may not grow past 100 kB: its writes fail with "file too large".
    auto limitFileSize = [] {
        // By default SIGXFSZ ends the process. Ignored, it lets write() return an error that
        // zipFolder can report. The size limit applies to files and not to pipes, so the text
        // still reaches the parent.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {100000, 100000};
        return setrlimit(RLIMIT_FSIZE, &rl) == 0;
    };
    bool skipped = false;
    std::string text = zipInChild(project.path(), tmp.path(), limitFileSize, skipped);
    ASSERT_FALSE(skipped);
    EXPECT_TRUE(text.starts_with("write " + tmp.path() + "/keelpost-upload-")) << text;
    EXPECT_TRUE(text.ends_with(".zip: file too large")) << text;
    EXPECT_TRUE(listDir(tmp.path()).empty());
}

TEST_F(ZipFolder, InfoZipAcceptsTheArchive) {
    project.write("index.html", "<h1>hi</h1>\n");
    project.write("src/main.go", "package main\n");
    project.write("src/empty.txt", "");
    project.write("naïve/ünïcode.txt", "utf-8 name");
    std::mt19937_64 rng(3);
    project.write("assets/big.bin", randomText(rng, 3 << 20));  // stored blocks inside Deflate
    auto r = commands::zipFolder(project.path(), 60 << 20);
    ASSERT_TRUE(r) << r.error().text();
    auto out = core::run({"unzip", {"-t", r->path}, "", {}});
    EXPECT_TRUE(out.ok()) << out.text;
    EXPECT_NE(out.text.find("No errors detected"), std::string::npos) << out.text;
    auto entries = readZip(r->path);
    ASSERT_EQ(entries.size(), 5u);
    // In walk order assets/big.bin and index.html come first, so the non-ASCII name is entry 2.
    // Its UTF-8 bytes must come back unchanged.
    EXPECT_EQ(entries[2].name, "naïve/ünïcode.txt");
    fs::remove(r->path);
}

TEST_F(ZipFolder, LargeTreeRoundTripsInOrder) {
    std::mt19937_64 rng(4);
    std::vector<std::string> want;
    for (int i = 0; i < 2500; ++i) {
        // 17 and 5 share no factor, so the files spread over 85 folders with 29 or 30 in each. The
        // number i keeps every path distinct.
        std::string rel = "d" + std::to_string(i % 17) + "/s" + std::to_string(i % 5) + "/f" + std::to_string(i);
        // About a third of the files are empty and the others have up to 39999 bytes. A quarter,
        // picked by i, hold random bytes, so the archive mixes data that shrinks with data that
        // does not.
        size_t size = rng() % 3 == 0 ? 0 : rng() % 40000;
        project.write(rel, i % 4 == 0 ? randomText(rng, size) : wordyText(rng, size));
    }
    project.write("big/compressible.txt", wordyText(rng, 3 << 20));
    project.write("big/noise.bin", randomText(rng, 2 << 20));
    project.write("big/huge.txt", wordyText(rng, 33 << 20));  // beyond the bound of bytes in flight
    for (auto& e : fs::recursive_directory_iterator(project.path()))
        if (e.is_regular_file()) want.push_back(fs::relative(e.path(), project.path()).string());
    std::sort(want.begin(), want.end());  // names hold no character that sorts before "/"

    auto entries = zipOk(int64_t{1} << 30);
    // ASSERT stops here on a mismatch; otherwise the loop below could add thousands of failures
    // with the same cause.
    ASSERT_EQ(names(entries), want);
    for (auto& e : entries) {
        ASSERT_EQ(e.content, testing_support::readAll(project / e.name)) << e.name;
        ASSERT_EQ(e.method, ZIP_CM_DEFLATE);
    }
}

TEST(ZipWriter, MoreThan65535EntriesUseTheZip64EndRecord) {
    TempDir dir;
    std::string path = dir / "many.zip";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    commands::zipWriter writer(fd, path);
    // The length is given because the second byte is zero: built from the literal alone, the
    // string would end after one byte.
    const std::string emptyDeflate("\x03\x00", 2);  // one final fixed-Huffman block with no symbols
    // The classic end record counts entries in 16 bits, up to 65535. Cut to that width, 70000
    // would read as 70000 - 65536 = 4464.
    const int count = 70000;
    for (int i = 0; i < count; ++i) {
        commands::zipEntry e{"f" + std::to_string(i), 0, 0, 1700000000, S_IFREG | 0644};
        ASSERT_TRUE(writer.add(e, emptyDeflate));
    }
    // Called once the last entry is added; the size it returns must match the file on disk. The
    // test opened the descriptor and closes it itself.
    auto size = writer.finish();
    close(fd);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, fs::file_size(path));
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    ASSERT_NE(za, nullptr) << err;
    EXPECT_EQ(zip_get_num_entries(za, 0), count);
    EXPECT_STREQ(zip_get_name(za, count - 1, 0), ("f" + std::to_string(count - 1)).c_str());
    zip_discard(za);
    auto out = core::run({"unzip", {"-tq", path}, "", {}});
    EXPECT_TRUE(out.ok()) << out.text;
}

TEST(ZipWriter, DosTimesAreClampedToTheFormat) {
    uint32_t early = commands::dosDateTime(0);                   // 1970: before the format begins
    // Year 0 counts from 1980, and month and day start at 1, so the earliest valid value is
    // 0x00210000 and not 0.
    EXPECT_EQ(early, (1u << 16 | 1u << 21));                     // 1980-01-01 00:00:00
    uint32_t late = commands::dosDateTime(int64_t{5000000000});  // 2128
    // The year has 7 bits, so 127 is the largest, meaning 1980 + 127 = 2107. This input and the
    // one before lie outside the range in every time zone, so only the third needs TZ fixed.
    EXPECT_EQ(late >> 25, 127u);
    uint32_t t;
    {
        ScopedEnv tz("TZ", "UTC");
        tzset();
        t = commands::dosDateTime(1700000001);  // 2023-11-14 22:13:21 UTC
    }
    // The C library keeps the zone it last read, so it has to read TZ again once the scope above
    // has ended.
    tzset();
    EXPECT_EQ(t >> 25, 2023u - 1980);
    EXPECT_EQ((t >> 21) & 15, 11u);
    EXPECT_EQ((t >> 16) & 31, 14u);
    EXPECT_EQ((t >> 11) & 31, 22u);
    EXPECT_EQ((t >> 5) & 63, 13u);
    EXPECT_EQ(t & 31, 10u);  // 21 s rounded down to 20, in units of 2 s
}

}  // namespace
