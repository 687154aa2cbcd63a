// Step 5's archive. The folder is walked first (cheap: names and sizes only), so a folder far
// too large is refused before anything is read. Then every core reads and compresses whole
// files while this thread writes the entries strictly in walk order; the bytes read and not
// yet written are bounded, with room for one file larger than that bound besides.
//
// Links are never followed: the walk looks at items without following them and opens folders
// with O_NOFOLLOW, and a file is opened beneath the project folder with no link allowed on
// the way, so an item swapped for a link after the walk is refused rather than followed.

#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "commands/setup.hpp"
#include "commands/zip_writer.hpp"
#include "core/files.hpp"

namespace commands {
namespace {

// libdeflate's level 6 gives the size of zlib's and Info-ZIP's level 6 on real source text
// (level 5 is about 1% larger) at twice their speed; see bench/commands/zip_bench.cpp.
constexpr int deflateLevel = 6;
// Raw bytes taken by the workers and not yet written. One file larger than this may be in
// flight besides them, so memory stays near twice (read and compressed) this bound plus the
// largest file.
constexpr int64_t flightBytes = 32 << 20;
constexpr size_t flightItems = 4096;  // entries taken ahead of the writer
constexpr size_t maxWorkers = 8;
constexpr size_t probeFrom = 1 << 20;  // files this large are probed for compressibility first
constexpr size_t keptInput = 4 << 20;  // a worker's input buffer kept from one file to the next

struct fileItem {
    std::string rel;   // path below the root, "/" between the parts
    int64_t size = 0;  // as the walk saw it
};

struct freeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using bytes = std::unique_ptr<char, freeDeleter>;

std::string displayPath(const std::string& root, const std::string& rel) {
    if (rel.empty()) return root;
    return root.ends_with('/') ? root + rel : root + "/" + rel;
}

bool skippedFileName(std::string_view name) { return name == ".DS_Store" || (name.starts_with(".env") && name != ".env.example"); }

bool skippedFolderName(std::string_view name) {
    auto& names = skipFolders();
    return std::find(names.begin(), names.end(), name) != names.end();
}

core::Error tooLargeRaw(int64_t cap) {
    return core::Error("the folder is too large to upload (over " + std::to_string(cap / 1048576) +
                       " MB before compression); leave out build output and data files, or push it to GitHub/GitLab");
}

// Depth first, each folder's items in byte order of their names; only regular files are kept.
class walker {
public:
    walker(const std::string& root, bool composer, int64_t cap) : root_(root), composer_(composer), cap_(cap) {}

    // Walks the folder open as `dir`, which is `rel` below the root.
    core::Result<void> walk(core::Fd dir, const std::string& rel) {
        // The listing reads through a copy; `dir` stays open to reach the entries.
        auto listed = core::listDir(core::Fd(::dup(dir.get())), displayPath(root_, rel));
        if (!listed) return std::unexpected(listed.error());
        for (auto& entry : *listed) {
            const std::string& name = entry.name;
            std::string child = rel.empty() ? name : rel + "/" + name;
            struct stat st;
            if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return core::fail(core::pathError("lstat", displayPath(root_, child), errno));
            if (S_ISDIR(st.st_mode)) {
                if (skippedFolderName(name) || (rel.empty() && composer_ && name == "vendor")) continue;
                core::Fd sub(openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!sub) return core::fail(core::pathError("open", displayPath(root_, child), errno));
                if (auto r = walk(std::move(sub), child); !r) return r;
                continue;
            }
            if (!S_ISREG(st.st_mode) || skippedFileName(name)) continue;
            total_ += st.st_size;
            if (total_ > cap_) return core::fail(tooLargeRaw(cap_));
            items.push_back({std::move(child), st.st_size});
        }
        return {};
    }

    std::vector<fileItem> items;

private:
    const std::string& root_;
    bool composer_;
    int64_t cap_;
    int64_t total_ = 0;
};

// Opens `rel` below the folder `rootFd` for reading, refusing a link anywhere on the way.
int openBeneath(int rootFd, const std::string& rel) {
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    static std::atomic<bool> noOpenat2{false};
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = flags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        long fd = syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == ENOSYS) noOpenat2.store(true, std::memory_order_relaxed);
        // A sandbox may refuse the call itself; the walk below gives the real answer then.
        else if (errno != EPERM) return -1;
    }
    // Older kernels: one folder at a time, none of them a link.
    int dir = rootFd;
    size_t start = 0;
    for (size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
        std::string part = rel.substr(start, slash - start);
        int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        if (dir != rootFd) ::close(dir);
        if (next < 0) {
            errno = err;
            return -1;
        }
        dir = next;
    }
    int fd = openat(dir, rel.c_str() + start, flags);
    int err = errno;
    if (dir != rootFd) ::close(dir);
    errno = err;
    return fd;
}

// The processors this process may run on.
size_t usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return std::max<size_t>(std::thread::hardware_concurrency(), 1);
}

struct compressed {
    zipEntry entry;
    bytes data;
    size_t size = 0;
};

// Deflate's stored blocks: what a file whose content does not compress becomes.
size_t storedBound(size_t n) { return n + 5 * (n / 65535 + 1); }
size_t storeBlocks(const char* in, size_t n, char* out) {
    char* o = out;
    do {
        size_t len = std::min<size_t>(n, 65535);
        n -= len;
        *o++ = n == 0 ? 1 : 0;  // BFINAL on the last block, BTYPE 00
        o[0] = static_cast<char>(len & 0xff);
        o[1] = static_cast<char>(len >> 8);
        o[2] = static_cast<char>(~len & 0xff);
        o[3] = static_cast<char>((~len >> 8) & 0xff);
        o += 4;
        std::memcpy(o, in, len);
        o += len;
        in += len;
    } while (n > 0);
    return static_cast<size_t>(o - out);
}

using compressorPtr = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

// One worker's tools, kept from file to file: the compressors and the input buffer.
class deflater {
public:
    deflater()
        : main_(libdeflate_alloc_compressor(deflateLevel), libdeflate_free_compressor),
          probe_(libdeflate_alloc_compressor(1), libdeflate_free_compressor) {}
    bool ok() const { return main_ && probe_; }

    // Reads one file whole and compresses it.
    core::Result<compressed> file(int rootFd, const std::string& root, const fileItem& item) {
        std::string path = displayPath(root, item.rel);
        core::Fd fd(openBeneath(rootFd, item.rel));
        if (!fd) return core::fail(core::pathError("open", path, errno));
        struct stat st;
        if (fstat(fd.get(), &st) != 0) return core::fail(core::pathError("stat", path, errno));
        if (!S_ISREG(st.st_mode)) return core::fail(core::Error("open " + path + ": no longer a regular file"));

        // At most the size the walk counted against the limit: a file that grows meanwhile (a
        // log being written) goes in as the part that was there, one that shrank as it is now.
        size_t want = static_cast<size_t>(std::max<int64_t>(item.size, 0));
        if (inCap_ < std::max<size_t>(want, 1)) {
            in_.reset(static_cast<char*>(std::malloc(std::max<size_t>(want, 1))));
            inCap_ = in_ ? std::max<size_t>(want, 1) : 0;
            if (!in_) return core::fail(core::Error("read " + path + ": out of memory"));
        }
        size_t got = 0;
        while (got < want) {
            ssize_t n = ::read(fd.get(), in_.get() + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return core::fail(core::pathError("read", path, errno));
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }

        compressed out;
        out.entry.name = item.rel;
        out.entry.size = got;
        out.entry.mtime = st.st_mtim.tv_sec;
        out.entry.mode = st.st_mode;
        out.entry.crc = libdeflate_crc32(0, in_.get(), got);
        bool store = incompressible(got);
        size_t bound = store ? storedBound(got) : libdeflate_deflate_compress_bound(main_.get(), got);
        out.data.reset(static_cast<char*>(std::malloc(bound)));
        if (!out.data) return core::fail(core::Error("compress " + path + ": out of memory"));
        out.size = store ? storeBlocks(in_.get(), got, out.data.get())
                         : libdeflate_deflate_compress(main_.get(), in_.get(), got, out.data.get(), bound);
        if (inCap_ > keptInput) {  // a large file's buffer is not kept for the small ones after it
            in_.reset();
            inCap_ = 0;
        }
        if (out.size == 0) return core::fail(core::Error("compress " + path + ": no room for the output"));
        // Give back what the bound reserved beyond the real output.
        if (char* p = static_cast<char*>(std::realloc(out.data.get(), out.size))) {
            (void)out.data.release();
            out.data.reset(p);
        }
        return out;
    }

private:
    // Already-compressed content (images, video, fonts, archives) costs full compression
    // time and gains nothing. A large file is tried first at its start, end and six places
    // between, quickly; when that gains under 1%, it goes in as stored blocks.
    bool incompressible(size_t n) {
        constexpr size_t pieces = 8, piece = 32 << 10;
        if (n < probeFrom) return false;
        sample_.clear();
        for (size_t i = 0; i < pieces; ++i) sample_.append(in_.get() + i * (n - piece) / (pieces - 1), piece);
        probeOut_.resize(libdeflate_deflate_compress_bound(probe_.get(), sample_.size()));
        size_t size = libdeflate_deflate_compress(probe_.get(), sample_.data(), sample_.size(), probeOut_.data(), probeOut_.size());
        return size * 100 >= sample_.size() * 99;
    }

    compressorPtr main_, probe_;
    bytes in_;
    size_t inCap_ = 0;
    std::string sample_, probeOut_;
};

// Workers take files in walk order within the bounds. The worker that finishes the next
// file in order writes it, and any after it that are ready, so the entries go out in walk
// order with no thread of their own to wake for each one.
class pipeline {
public:
    pipeline(const std::vector<fileItem>& items, int rootFd, const std::string& root, zipWriter& writer)
        : items_(items), rootFd_(rootFd), root_(root), writer_(writer), results_(items.size()) {}

    core::Result<uint64_t> run() {
        size_t n = std::min({usableCores(), maxWorkers, items_.size()});
        std::vector<std::unique_ptr<deflater>> deflaters;
        for (size_t i = 0; i < n; ++i) {
            deflaters.push_back(std::make_unique<deflater>());
            if (!deflaters.back()->ok()) return core::fail(core::Error("compress: out of memory"));
        }
        std::vector<std::thread> workers;
        try {
            for (auto& d : deflaters) workers.emplace_back([this, d = d.get()] { work(*d); });
        } catch (const std::system_error& e) {
            if (workers.empty()) return core::fail(core::Error(std::string("start a worker: ") + e.what()));
        }
        {
            std::unique_lock lock(mu_);
            finished_.wait(lock, [&] { return stop_ || written_ == items_.size(); });
            stop_ = true;
        }
        claimable_.notify_all();
        for (auto& t : workers) t.join();
        if (error_) return core::fail(*error_);
        return writer_.finish();
    }

private:
    static bool large(const fileItem& item) { return item.size > flightBytes; }

    bool canClaim() const {
        if (next_ >= written_ + flightItems) return false;
        const fileItem& item = items_[next_];
        if (large(item)) return !largeInFlight_;
        return inFlight_ + item.size <= flightBytes;
    }

    void take(const fileItem& item) {
        if (large(item)) largeInFlight_ = true;
        else inFlight_ += item.size;
    }

    void release(const fileItem& item) {
        if (large(item)) largeInFlight_ = false;
        else inFlight_ -= item.size;
    }

    void work(deflater& d) {
        std::unique_lock lock(mu_);
        for (;;) {
            ++idle_;
            claimable_.wait(lock, [&] { return stop_ || next_ == items_.size() || canClaim(); });
            --idle_;
            if (stop_ || next_ == items_.size()) return;
            size_t i = next_++;
            take(items_[i]);
            lock.unlock();
            auto r = d.file(rootFd_, root_, items_[i]);
            lock.lock();
            results_[i] = std::move(r);
            if (!writing_ && i == written_) writeReady(lock);
        }
    }

    // Writes the results that are next in order while they are ready. Called with the lock
    // held, by one worker at a time; the lock is let go while writing.
    void writeReady(std::unique_lock<std::mutex>& lock) {
        writing_ = true;
        while (!stop_ && written_ < items_.size() && results_[written_]) {
            size_t i = written_;
            core::Result<compressed> r = std::move(*results_[i]);
            results_[i].reset();
            lock.unlock();
            std::optional<core::Error> err;
            if (!r) err = r.error();
            else if (auto w = writer_.add(r->entry, std::string_view(r->data.get(), r->size)); !w) err = w.error();
            r = core::fail(core::Error("written"));  // frees the content before taking the lock again
            lock.lock();
            if (err) {
                error_ = std::move(err);
                stop_ = true;
                break;
            }
            release(items_[i]);
            written_ = i + 1;
        }
        writing_ = false;
        if (stop_ || written_ == items_.size()) finished_.notify_one();
        if (stop_ || idle_ > 0) claimable_.notify_all();
    }

    const std::vector<fileItem>& items_;
    int rootFd_;
    const std::string& root_;
    zipWriter& writer_;
    std::mutex mu_;
    std::condition_variable claimable_, finished_;
    size_t next_ = 0, written_ = 0;
    int64_t inFlight_ = 0;  // raw bytes of the files in flight, the large one left out
    bool largeInFlight_ = false;
    bool writing_ = false;  // a worker is writing entries
    bool stop_ = false;
    size_t idle_ = 0;  // workers waiting for room
    std::optional<core::Error> error_;
    std::vector<std::optional<core::Result<compressed>>> results_;  // each set once its worker is done
};

std::string tempDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

}  // namespace

core::Result<projectSetup::zipResult> zipFolder(const std::string& root, int64_t limit) {
    core::Fd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) return core::fail(core::pathError("open", root, errno));
    struct stat st;
    bool composer = fstatat(rootFd.get(), "composer.json", &st, 0) == 0;

    std::string dir = tempDir();
    std::string path = core::joinPath(dir, "keelpost-upload-XXXXXX.zip");
    core::Fd out(mkostemps(path.data(), 4, O_CLOEXEC));
    if (!out) return core::fail(core::pathError("create", core::joinPath(dir, "keelpost-upload-*.zip"), errno));

    auto archive = [&]() -> core::Result<uint64_t> {
        int64_t cap = limit > INT64_MAX / 4 ? INT64_MAX : 4 * std::max<int64_t>(limit, 0);
        walker w(root, composer, cap);
        core::Fd walkFd(::dup(rootFd.get()));
        if (!walkFd) return core::fail(core::pathError("open", root, errno));
        if (auto r = w.walk(std::move(walkFd), ""); !r) return std::unexpected(r.error());
        zipWriter writer(out.get(), path);
        return pipeline(w.items, rootFd.get(), root, writer).run();
    }();
    if (archive && static_cast<int64_t>(*archive) > limit)
        archive = core::fail("the zip is " + std::to_string(*archive / 1048576) + " MB; the limit is " + std::to_string(limit / 1048576) +
                             " MB. Leave out large files, or push the project to GitHub/GitLab");
    if (archive) {
        if (int err = out.close(); err != 0) archive = core::fail(core::pathError("close", path, err));
    }
    if (!archive) {
        ::unlink(path.c_str());
        return std::unexpected(archive.error());
    }
    return projectSetup::zipResult{path, static_cast<int64_t>(*archive)};
}

}  // namespace commands
