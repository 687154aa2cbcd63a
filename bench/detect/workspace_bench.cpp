// Analysis of an npm-workspaces repository with 200 apps beside the cost of reading the same
// files directly in the same run: every folder the analysis lists, listed once, and every file
// it reads, read once. The "ratio" counter is analysis time over direct time (the goal is 2 or
// less); probes for files that are not there count against the analysis.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "detect/analyze.hpp"
#include "detect/project.hpp"
#include "projectfiles/projectfiles.hpp"
#include "recorder.hpp"
#include "side_by_side.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int appCount = 200;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string number(int i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", i);
    return buf;
}

void nodeApp(const fs::path& dir, const std::string& name) {
    write(dir / "package.json", "{\n  \"name\": \"@acme/" + name +
                                    "\",\n  \"version\": \"1.0.0\",\n  \"private\": true,\n"
                                    "  \"main\": \"server.js\",\n  \"scripts\": {\n    \"start\": \"node server.js\",\n"
                                    "    \"test\": \"node --test\"\n  },\n  \"dependencies\": {\n    \"@acme/utils\": \"*\",\n"
                                    "    \"dotenv\": \"^16.4.5\",\n    \"pino\": \"^9.1.0\"\n  }\n}\n");
    write(dir / "server.js", "const http = require('node:http');\nconst log = require('pino')();\n\n"
                             "const server = http.createServer((req, res) => {\n  res.writeHead(200, {'content-type': 'text/plain'});\n"
                             "  res.end('" +
                                 name +
                                 "');\n});\n\nconst port = process.env.PORT || 3000;\n"
                                 "server.listen(port, () => log.info({port}, 'listening'));\n");
}

void library(const fs::path& dir, const std::string& name) {
    write(dir / "package.json", "{\n  \"name\": \"@acme/" + name +
                                    "\",\n  \"version\": \"1.0.0\",\n  \"main\": \"index.js\",\n"
                                    "  \"scripts\": {\n    \"test\": \"node --test\"\n  }\n}\n");
    write(dir / "index.js", "module.exports = {};\n");
}

void workspace(const fs::path& root) {
    write(root / "package.json", "{\n  \"name\": \"acme\",\n  \"private\": true,\n  \"workspaces\": [\"apps/*\", \"packages/*\"],\n"
                                 "  \"devDependencies\": {\n    \"prettier\": \"^3.2.5\"\n  }\n}\n");
    std::string lock = "{\n  \"name\": \"acme\",\n  \"lockfileVersion\": 3,\n  \"requires\": true,\n  \"packages\": {\n";
    for (int i = 0; i < appCount; ++i)
        lock += "    \"apps/app" + number(i) + "\": {\"name\": \"@acme/app" + number(i) + "\", \"version\": \"1.0.0\"},\n";
    lock += "    \"node_modules/pino\": {\"version\": \"9.1.0\"}\n  }\n}\n";
    write(root / "package-lock.json", lock);
    write(root / "README.md", "# acme\n");
    for (int i = 0; i < appCount; ++i) nodeApp(root / "apps" / ("app" + number(i)), "app" + number(i));
    for (auto* name : {"config", "ui", "utils"}) library(root / "packages" / name, name);
}

struct Repository {
    fs::path root;
    std::vector<fs::path> files, folders;
    size_t stats = 0, reads = 0, lists = 0;
};

const Repository& repository() {
    static Repository r = [] {
        Repository r;
        r.root = fs::temp_directory_path() / ("keelpost-bench-workspace-" + std::to_string(getpid()));
        fs::remove_all(r.root);
        workspace(r.root);
        detect::DirTree tree(r.root.string());
        bench_detect::Recorder rec(tree);
        auto plan = detect::Analyze(rec, "", 0);
        // Every app found, or the figure would be for less work than it claims.
        if (!plan || plan->Candidates.size() + 1 < appCount) {
            std::fprintf(stderr, "workspace analysis found %zu apps\n", plan ? plan->Candidates.size() + 1 : 0);
            std::abort();
        }
        for (auto& f : rec.files) r.files.push_back(r.root / f);
        for (auto& d : rec.folders) r.folders.push_back(d == "." ? r.root : r.root / d);
        r.stats = rec.stats.size();
        r.reads = rec.reads.size();
        r.lists = rec.lists.size();
        return r;
    }();
    return r;
}

// The floor: list each folder, then open, read and close each file.
size_t direct(const Repository& r) {
    static thread_local std::string buf(detect::readLimit, '\0');
    size_t total = 0;
    for (auto& d : r.folders) {
        if (DIR* dir = opendir(d.c_str())) {
            while (readdir(dir)) ++total;
            closedir(dir);
        }
    }
    for (auto& f : r.files) {
        int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n > 0) total += static_cast<size_t>(n);
        close(fd);
    }
    return total;
}

void BM_WorkspaceOf200Apps(benchmark::State& state) {
    const Repository& r = repository();
    bench_support::sideBySide(
        state, "analyze", [&] { return projectfiles::Analyze(r.root.string(), "", 0); }, [&] { return direct(r); });
    state.counters["files"] = static_cast<double>(r.files.size());
    state.counters["folders"] = static_cast<double>(r.folders.size());
    state.counters["reads"] = static_cast<double>(r.reads);
    state.counters["stats"] = static_cast<double>(r.stats);
    state.counters["lists"] = static_cast<double>(r.lists);
}

BENCHMARK(BM_WorkspaceOf200Apps)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(repository().root, ec);
    return 0;
}
