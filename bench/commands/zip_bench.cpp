// The upload archive beside Info-ZIP on the same tree in the same run: about 200 MB of a
// generated project (20,000 source-like text files, some large binaries, compressible and
// random), zipped by `zipFolder` and by `zip -r -6 -q`, alternating, several rounds. Reports
// the medians, the throughput ratio (goal: 2 or more) and the size ratio (goal: 1.02 or less).
//
//   zip_bench                    the side-by-side benchmark (Google Benchmark flags accepted)
//   zip_bench --generate DIR     only writes the tree into DIR
//   zip_bench --zip DIR          one zipFolder run over DIR, for timing as a whole process
//   zip_bench --levels DIR       libdeflate's levels 1 to 12 over every file of DIR: bytes, CPU time

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/setup.hpp"
#include "core/process.hpp"

namespace {

namespace fs = std::filesystem;
using clockType = std::chrono::steady_clock;

// A small deterministic generator, so that every run zips the same bytes.
struct rng {
    // The whole state: the same starting value and the same order of calls give the same numbers.
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    // The remainder by `n` gives 0 to n - 1, so `n` must not be 0.
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
    // Small values far more often than large ones, as words in source text are.
    size_t skewed(size_t n) {
        // Dropping 11 bits leaves 53, as many as a double holds exactly, and dividing by 2^53
        // gives u in [0, 1).
        double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
        // Cubing pulls values towards 0: with n = 1000, u = 0.5 gives 125 and u = 0.9 gives 729.
        // The cap keeps the result a valid index should rounding reach `n`.
        return std::min(n - 1, static_cast<size_t>(static_cast<double>(n) * u * u * u));
    }
};

// Returns 3000 words: 16 keywords, then names of one to three joined syllables, which may repeat.
// The keywords come first because callers pick with `skewed`, which favours low positions.
std::vector<std::string> vocabulary(rng& r) {
    const char* syllables[] = {"get",  "set",  "user", "item", "list", "data", "name", "value", "on",   "load",
                               "save", "form", "er",   "ing",  "id",   "key",  "map",  "to",    "from", "is",
                               "has",  "node", "path", "file", "re",   "pro",  "con",  "view",  "mod",  "ctx"};
    std::vector<std::string> words = {"const", "let",   "return", "if",   "else", "function", "import", "export",
                                      "async", "await", "this",   "null", "true", "false",    "new",    "class"};
    while (words.size() < 3000) {
        std::string w;
        size_t parts = 1 + r.below(3);
        for (size_t i = 0; i < parts; ++i) {
            std::string s = syllables[r.below(std::size(syllables))];
            // Capitals from the second syllable on give camel case, "get" and "user" making
            // "getUser". The arithmetic relies on the syllables starting with a lower-case letter.
            if (i > 0) s[0] = static_cast<char>(s[0] - 'a' + 'A');
            w += s;
        }
        words.push_back(w);
    }
    return words;
}

// Lines shaped like JavaScript/PHP/Python source: statements, calls, comments and indentation.
std::string sourceText(rng& r, const std::vector<std::string>& words, size_t size) {
    std::string out;
    // The loop stops after the line that reaches `size`, so the text may run past it; the extra
    // room is for that last line.
    out.reserve(size + 200);
    int depth = 0;
    // About 17 % of the picks from the 3000 words fall on the 16 keywords, since 3000 * u^3 stays
    // below 16 while u is under 0.175.
    auto word = [&] { return words[r.skewed(words.size())]; };
    while (out.size() < size) {
        out.append(static_cast<size_t>(depth) * 2, ' ');
        // Two of the nine values open a block and two, 7 and 8, reach the default and close one,
        // so the depth wanders instead of growing steadily.
        switch (r.below(9)) {
        case 0:
            out += "const " + word() + " = " + word() + "." + word() + "(" + word() + ", " + std::to_string(r.below(1000)) + ");";
            break;
        case 1:
            out += "if (" + word() + " " + (r.below(2) ? "===" : "!==") + " " + word() + ") {";
            ++depth;
            break;
        case 2: out += "// " + word() + " " + word() + " " + word() + " " + word() + " when the " + word() + " is " + word(); break;
        case 3: out += "return " + word() + "(" + word() + ");"; break;
        case 4: out += "import { " + word() + ", " + word() + " } from './" + word() + "';"; break;
        case 5:
            out += "function " + word() + "(" + word() + ", " + word() + ") {";
            ++depth;
            break;
        case 6: out += "this." + word() + " = \"" + word() + "-" + std::to_string(r.below(100000)) + "\";"; break;
        default:
            if (depth > 0) {
                // Takes back one level of the indentation just written, so the brace lines up with
                // its opening line. At depth 2 the four spaces become two; the depth check
                // guarantees there are two to remove.
                out.pop_back(), out.pop_back();
                out += "}";
                --depth;
            } else {
                out += word() + "." + word() + "();";
            }
        }
        out += '\n';
    }
    return out;
}

std::string randomBytes(rng& r, size_t size) {
    std::string out(size, '\0');
    // Fills whole groups of 8 bytes; a remainder would stay zero. The sizes passed in this program
    // are multiples of 8.
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t v = r.next();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

// Fixed-size records with counters, small numbers and repeated labels: a database file.
std::string recordBytes(rng& r, const std::vector<std::string>& words, size_t size) {
    std::string out;
    out.reserve(size + 64);
    uint32_t id = 0;
    while (out.size() < size) {
        // Zeroed for each record, so the bytes after a short label and the gaps between fields are
        // zeros that compress well.
        char rec[64] = {};
        uint32_t key = ++id, amount = static_cast<uint32_t>(r.skewed(100000));
        // Rises from record to record: the step is 37 and the random part at most 29, so two
        // neighbours differ by at least 8.
        uint64_t when = 1700000000 + id * 37 + r.below(30);
        std::memcpy(rec, &key, 4);
        std::memcpy(rec + 4, &amount, 4);
        std::memcpy(rec + 8, &when, 8);
        const std::string& w = words[r.skewed(words.size())];
        // The label takes at most bytes 16 to 55, clear of the small value at byte 60.
        std::memcpy(rec + 16, w.data(), std::min<size_t>(w.size(), 40));
        rec[60] = static_cast<char>(r.below(4));
        out.append(rec, sizeof rec);
    }
    return out;
}

// Opcodes from a small skewed alphabet with random operands: compiled code.
std::string codeBytes(rng& r, size_t size) {
    std::string out;
    out.reserve(size + 8);
    while (out.size() < size) {
        // Gives bytes from 0x20 to 0x5f, the low ones most often.
        out += static_cast<char>(0x20 + r.skewed(64));
        if (r.below(3) == 0) out += static_cast<char>(r.below(256));
        // The explicit length is needed: without it the text would end at its first zero byte and
        // nothing would be added.
        if (r.below(5) == 0) out.append("\x00\x00\x00", 3);
    }
    return out;
}

// Creates missing parent folders and replaces a file that is already there.
void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes the project tree and returns the sum of its file sizes. One generator feeds the whole
// tree, so adding or moving a write that draws from it changes the contents of the files written
// after it.
uint64_t generate(const fs::path& root) {
    rng r{20240611};
    auto words = vocabulary(r);
    const char* exts[] = {".ts", ".js", ".php", ".py", ".css", ".md", ".json", ".tsx"};
    uint64_t total = 0;
    auto write = [&](const fs::path& p, const std::string& bytes) {
        put(p, bytes);
        total += bytes.size();
    };
    write(root / "package.json", "{\n  \"name\": \"bench\",\n  \"private\": true\n}\n");
    write(root / "README.md", sourceText(r, words, 4000));
    // 40 modules of 10 parts with 50 files each make the 20,000 source files.
    for (int mod = 0; mod < 40; ++mod)
        for (int sub = 0; sub < 10; ++sub)
            for (int f = 0; f < 50; ++f) {
                // Most files a few kilobytes, a few much larger.
                size_t size = 300 + r.skewed(14000) + (r.below(50) == 0 ? 40000 : 0);
                // Skips the first 100 words, the keywords among them. The number `f` differs for
                // each file in a folder and no word contains a digit, so names within a folder do
                // not clash.
                write(root / "src" / ("module" + std::to_string(mod)) / ("part" + std::to_string(sub)) /
                          (words[100 + r.below(2000)] + std::to_string(f) + exts[r.below(std::size(exts))]),
                      sourceText(r, words, size));
            }
    write(root / "public/media/intro.mp4", randomBytes(r, 16 << 20));
    for (int i = 0; i < 10; ++i) write(root / "public/photos" / ("photo" + std::to_string(i) + ".jpg"), randomBytes(r, 2 << 20));
    for (int i = 0; i < 4; ++i) write(root / "public/fonts" / ("font" + std::to_string(i) + ".woff2"), randomBytes(r, 512 << 10));
    write(root / "data/app.sqlite", recordBytes(r, words, 36 << 20));  // beyond the 32 MiB of bytes in flight
    write(root / "bin/engine.wasm", codeBytes(r, 16 << 20));
    write(root / "data/seed.bin", recordBytes(r, words, 12 << 20));
    return total;
}

// Owns the generated tree and a scratch folder beside it. Scratch lies outside `root`, so the
// archive Info-ZIP writes there does not become part of its own input.
struct benchTree {
    fs::path root, scratch;
    uint64_t bytes = 0;
    benchTree() {
        // The process id keeps benchmarks running at the same time out of each other's folders.
        auto base = fs::temp_directory_path() / ("keelpost-bench-zip-" + std::to_string(getpid()));
        root = base / "project";
        scratch = base / "out";
        // Clears what an earlier process with the same id may have left, so the tree holds just
        // what `generate` writes.
        fs::remove_all(base);
        fs::create_directories(scratch);
        bytes = generate(root);
    }
    ~benchTree() {
        std::error_code ec;
        // Removes the project and scratch folders together through their common parent. The error
        // code form is used so that a failed removal does not throw from a destructor.
        fs::remove_all(root.parent_path(), ec);
    }
};

// Generated on the first call, so the --generate, --zip and --levels modes never build it. As a
// static it is removed at normal exit, including through std::exit after a failed archive.
benchTree& tree() {
    static benchTree t;
    return t;
}

// 2^40 bytes, far above the size of the generated tree.
constexpr int64_t noLimit = int64_t{1} << 40;

// Takes a copy because it sorts, and needs at least one value. An even count averages the middle
// two: 1, 2, 3, 10 gives 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Carries the medians from the benchmark to the table `main` prints. `valid` stays false when the
// benchmark did not run, for instance because a filter left it out.
struct summary {
    double ours = 0, infozip = 0, oursSize = 0, infozipSize = 0, bytes = 0;
    bool valid = false;
} last;

// Returns the wall time in milliseconds and sets `size` to the archive's bytes. Deleting the
// archive comes after the second clock reading; a failure ends the program, so no round is
// recorded with a missing half.
double zipFolderOnce(const fs::path& root, uint64_t& size) {
    auto t0 = clockType::now();
    auto r = commands::zipFolder(root.string(), noLimit);
    auto t1 = clockType::now();
    if (!r) {
        std::fprintf(stderr, "zipFolder: %s\n", r.error().text().c_str());
        std::exit(1);
    }
    size = static_cast<uint64_t>(r->size);
    ::unlink(r->path.c_str());
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double infozipOnce(const fs::path& root, const fs::path& scratch, uint64_t& size) {
    auto out = scratch / "infozip.zip";
    // zip updates an archive that already exists, so a leftover file would change the work being
    // timed.
    fs::remove(out);
    auto t0 = clockType::now();
    // The measured span includes starting the zip process, not just its compression.
    auto r = core::run({"zip", {"-r", "-6", "-q", out.string(), "."}, root.string(), {}});
    auto t1 = clockType::now();
    if (!r.ok()) {
        std::fprintf(stderr, "zip: %s\n", r.text.c_str());
        std::exit(1);
    }
    size = fs::file_size(out);
    fs::remove(out);
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Each iteration is one round: both archivers, in alternating order so that neither always
// runs on the warmer cache.
void BM_ZipFolderVsInfoZip(benchmark::State& state) {
    // Fetched before the loop, so generating the tree is not part of a measured iteration.
    auto& t = tree();
    std::vector<double> ours, theirs;
    uint64_t oursSize = 0, theirsSize = 0;
    for (auto _ : state) {
        // With five rounds, zipFolder goes first in rounds 1, 3 and 5 and Info-ZIP in rounds 2 and
        // 4.
        if (ours.size() % 2 == 0) {
            ours.push_back(zipFolderOnce(t.root, oursSize));
            theirs.push_back(infozipOnce(t.root, t.scratch, theirsSize));
        } else {
            theirs.push_back(infozipOnce(t.root, t.scratch, theirsSize));
            ours.push_back(zipFolderOnce(t.root, oursSize));
        }
    }
    // Filled by position, so the order must match the fields of `summary`. The sizes are those of
    // the last round.
    last = {median(ours), median(theirs), double(oursSize), double(theirsSize), double(t.bytes), true};
    state.counters["zipFolder_ms"] = last.ours;
    state.counters["infozip_ms"] = last.infozip;
    // Both read the same bytes, so the throughput ratio is the inverse ratio of the times: 4000 ms
    // against 1600 ms gives 2.5.
    state.counters["throughput_ratio"] = last.infozip / last.ours;
    state.counters["size_ratio"] = last.oursSize / last.infozipSize;
    // Bytes to megabytes, milliseconds to seconds: 200,000,000 bytes in 2000 ms are 100 MB/s.
    state.counters["zipFolder_MBps"] = last.bytes / 1e6 / (last.ours / 1000);
    state.counters["infozip_MBps"] = last.bytes / 1e6 / (last.infozip / 1000);
}

// Real time is used because Info-ZIP works in a child process, whose CPU time this thread's clock
// does not show. The benchmark's own time covers both archivers of a round together; the counters
// tell them apart.
BENCHMARK(BM_ZipFolderVsInfoZip)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU time of the calling thread alone, which suits `levels`, where compression runs on that
// thread.
double cpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Measures plain deflate output file by file, so the totals leave out zip headers and the
// directory.
int levels(const fs::path& root) {
    std::vector<std::string> files;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        // Files are held in memory before the first level starts, which keeps disk reads out of
        // the CPU times but needs room for the whole tree.
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::printf("%-6s %14s %12s\n", "level", "deflated", "cpu ms");
    for (int level = 1; level <= 12; ++level) {
        auto* c = libdeflate_alloc_compressor(level);
        std::vector<char> out;
        uint64_t total = 0;
        double t0 = cpuMs();
        for (auto& f : files) {
            // The bound is the largest output possible for this input, so the compressor cannot
            // run out of room and return 0. The buffer is shared by the files of one level.
            out.resize(libdeflate_deflate_compress_bound(c, f.size()));
            total += libdeflate_deflate_compress(c, f.data(), f.size(), out.data(), out.size());
        }
        double ms = cpuMs() - t0;
        std::printf("%-6d %14llu %12.0f\n", level, static_cast<unsigned long long>(total), ms);
        libdeflate_free_compressor(c);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The three modes need exactly one DIR; with any other count the words go to Google Benchmark,
    // which rejects those it does not know.
    if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) {
        std::printf("%llu bytes\n", static_cast<unsigned long long>(generate(argv[2])));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--zip") == 0) {
        uint64_t size = 0;
        double ms = zipFolderOnce(argv[2], size);
        std::printf("%llu bytes in %.0f ms\n", static_cast<unsigned long long>(size), ms);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--levels") == 0) return levels(argv[2]);

    // Initialize removes the flags it understands from argv, so what is left over for the next
    // check is unknown and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (last.valid) {
        std::printf("\ntree: %.1f MB\n", last.bytes / 1e6);
        std::printf("%-36s %10s %10s\n", "median of the rounds", "zipFolder", "zip -6");
        std::printf("%-36s %10.0f %10.0f\n", "time (ms)", last.ours, last.infozip);
        std::printf("%-36s %10.1f %10.1f\n", "throughput (MB/s)", last.bytes / 1e6 / (last.ours / 1000),
                    last.bytes / 1e6 / (last.infozip / 1000));
        std::printf("%-36s %10.0f %10.0f\n", "archive (bytes)", last.oursSize, last.infozipSize);
        double tr = last.infozip / last.ours, sr = last.oursSize / last.infozipSize;
        // Missing a goal changes the printed word but not the exit status, which stays 0.
        std::printf("%-36s %10.2f  goal >= 2.00 %s\n", "throughput ratio (zipFolder / zip)", tr, tr >= 2 ? "ok" : "UNDER GOAL");
        std::printf("%-36s %10.3f  goal <= 1.02 %s\n", "size ratio (zipFolder / zip)", sr, sr <= 1.02 ? "ok" : "OVER GOAL");
    }
    return 0;
}
