// Analysis cost beside the cost of the file-system work it cannot avoid: every file it reads,
// every entry it looks up and every folder it lists, done directly in the same run. What it
// asks is recorded beneath the analysis's own cache, so the floor reads each file once, as the
// analysis does. The "ratio" counter is analysis time over direct time (the goal is 1.5 or
// less, for one app and for twelve).

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "detect/analyze.hpp"
#include "detect/project.hpp"
#include "recorder.hpp"
#include "side_by_side.hpp"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string packageJSON(const std::string& name, const std::string& extraDeps, const std::string& scripts) {
    std::string deps;
    // A realistic spread of dependencies, so that parsing costs what it does in real projects.
    for (auto* d : {"@radix-ui/react-dialog",
                    "@tanstack/react-query",
                    "clsx",
                    "date-fns",
                    "lucide-react",
                    "zod",
                    "react-hook-form",
                    "tailwind-merge",
                    "@prisma/client",
                    "sharp",
                    "swr",
                    "axios",
                    "lodash",
                    "uuid",
                    "framer-motion",
                    "next-auth",
                    "@sentry/nextjs",
                    "stripe",
                    "resend",
                    "nanoid"})
        deps += "    \"" + std::string(d) + "\": \"^1.2.3\",\n";
    std::string dev;
    for (auto* d : {"typescript", "eslint", "prettier", "@types/node", "@types/react", "tailwindcss", "postcss", "autoprefixer", "vitest",
                    "@playwright/test", "prisma", "tsx"})
        dev += "    \"" + std::string(d) + "\": \"^5.0.0\",\n";
    return "{\n  \"name\": \"" + name + "\",\n  \"version\": \"0.1.0\",\n  \"private\": true,\n  \"scripts\": {\n" + scripts +
           "\n  },\n  \"dependencies\": {\n" + deps + extraDeps + "\n  },\n  \"devDependencies\": {\n" + dev.substr(0, dev.size() - 2) +
           "\n  },\n  \"engines\": {\"node\": \">=20\"}\n}\n";
}

const std::string envExample = "# Copy to .env\nNODE_ENV=development\nDATABASE_URL=postgres://app:app@localhost:5432/app\nREDIS_URL=\n"
                               "NEXTAUTH_SECRET=\nNEXTAUTH_URL=http://localhost:3000\nSTRIPE_SECRET_KEY=\nSTRIPE_WEBHOOK_SECRET=\n"
                               "RESEND_API_KEY=\nNEXT_PUBLIC_POSTHOG_KEY=\nSENTRY_DSN=\nLOG_LEVEL=info\n";

void nextApp(const fs::path& dir) {
    write(dir / "package.json", packageJSON("web", "    \"next\": \"14.2.3\",\n    \"react\": \"18.3.1\"",
                                            "    \"dev\": \"next dev\",\n    \"build\": \"next build\",\n    \"start\": \"next start\""));
    write(dir / "package-lock.json", std::string(200000, ' '));
    write(dir / ".env.example", envExample);
    write(dir / "prisma/schema.prisma", "datasource db {\n  provider = \"postgresql\"\n  url = env(\"DATABASE_URL\")\n}\n");
    write(dir / "next.config.js", "module.exports = {}\n");
    for (int i = 0; i < 20; ++i) write(dir / "src/app" / ("page" + std::to_string(i) + ".tsx"), "export default 1\n");
    for (int i = 0; i < 50; ++i) write(dir / "node_modules" / ("pkg" + std::to_string(i)) / "index.js", "x");
}

void expressApp(const fs::path& dir) {
    write(dir / "package.json", packageJSON("api", "    \"express\": \"4.19.2\"", "    \"start\": \"node server.js\""));
    write(dir / "server.js", std::string(4000, '/') + "\nconst port = process.env.PORT || 8787;\napp.listen(port);\n");
    write(dir / ".env.example", envExample);
}

void viteApp(const fs::path& dir) {
    write(dir / "package.json", packageJSON("ui", "    \"vite\": \"5.2.0\",\n    \"react\": \"18.3.1\"",
                                            "    \"dev\": \"vite\",\n    \"build\": \"vite build\""));
    write(dir / ".env.example", "VITE_API_URL=http://localhost\n");
    write(dir / "index.html", "<div id=root></div>");
}

void goApp(const fs::path& dir) {
    write(dir / "go.mod", "module example.com/svc\n\ngo 1.22.3\n\nrequire (\n\tgithub.com/jackc/pgx/v5 v5.5.5\n)\n");
    write(dir / "cmd/server/main.go", "package main\n\nfunc main() {}\n");
    write(dir / "internal/db/db.go", "package db\n");
    write(dir / ".env.example", "DATABASE_URL=\nJWT_SECRET=\n");
}

void staticSite(const fs::path& dir) {
    write(dir / "public/index.html", "<h1>hi</h1>");
    write(dir / "public/style.css", "h1{}");
}

void ownDockerfile(const fs::path& dir) {
    write(dir / "Dockerfile", "FROM python:3.12\nCOPY . .\nEXPOSE 5000\nCMD [\"python\", \"app.py\"]\n");
    write(dir / "app.py", "print(1)\n");
}

struct Scenario {
    fs::path root;
    std::vector<std::string> stats, reads, lists;
    size_t bytes = 0;
};

Scenario prepare(const std::string& name, void (*build)(const fs::path&)) {
    Scenario s;
    s.root = fs::temp_directory_path() / ("keelpost-bench-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(s.root);
    build(s.root);
    detect::DirTree tree(s.root.string());
    bench_detect::Recorder rec(tree);
    if (!detect::Analyze(rec, "", 0)) std::abort();
    s.stats = rec.stats;
    s.reads = rec.reads;
    s.lists = rec.lists;
    return s;
}

// The same file-system work without any analysis: open, read up to 1 MiB, close; stat; list.
size_t direct(const Scenario& s) {
    size_t total = 0;
    static thread_local std::string buf(detect::readLimit, '\0');
    for (auto& r : s.reads) {
        int fd = open((s.root / r).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n > 0) total += static_cast<size_t>(n);
        close(fd);
    }
    struct stat st;
    for (auto& p : s.stats) total += ::stat((s.root / p).c_str(), &st) == 0;
    for (auto& p : s.lists) {
        if (DIR* d = opendir((s.root / p).c_str())) {
            while (readdir(d)) ++total;
            closedir(d);
        }
    }
    return total;
}

void runSideBySide(benchmark::State& state, const Scenario& s) {
    detect::DirTree tree(s.root.string());
    bench_support::sideBySide(
        state, "analyze", [&] { return detect::Analyze(tree, "", 0); }, [&] { return direct(s); });
    state.counters["reads"] = static_cast<double>(s.reads.size());
    state.counters["stats"] = static_cast<double>(s.stats.size());
    state.counters["lists"] = static_cast<double>(s.lists.size());
}

const Scenario& single() {
    static Scenario s = prepare("single", nextApp);
    return s;
}

const Scenario& twelve() {
    static Scenario s = prepare("twelve", [](const fs::path& root) {
        write(root / "README.md", "# monorepo\n");
        write(root / "package.json", "{\"private\": true, \"workspaces\": [\"apps/*\"]}\n");
        void (*kinds[])(const fs::path&) = {nextApp, expressApp, viteApp, goApp, staticSite, ownDockerfile};
        for (int i = 0; i < 12; ++i) kinds[i % 6](root / ("app" + std::to_string(i / 10) + std::to_string(i % 10)));
        for (int i = 0; i < 30; ++i) write(root / "docs" / ("page" + std::to_string(i) + ".md"), "text");
        for (int i = 0; i < 30; ++i) write(root / "node_modules" / ("m" + std::to_string(i)) / "package.json", "{}");
    });
    return s;
}

// The same project held in memory: what detection costs with no file system at all.
void inMemory(benchmark::State& state, const Scenario& s) {
    detect::MapTree tree;
    for (auto& entry : fs::recursive_directory_iterator(s.root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        tree.add(fs::relative(entry.path(), s.root).string(), std::string(std::istreambuf_iterator<char>(in), {}));
    }
    for (auto _ : state) {
        auto plan = detect::Analyze(tree, "", 0);
        benchmark::DoNotOptimize(plan);
    }
}

void BM_SingleApp(benchmark::State& state) { runSideBySide(state, single()); }
void BM_TwelveApps(benchmark::State& state) { runSideBySide(state, twelve()); }
void BM_SingleAppInMemory(benchmark::State& state) { inMemory(state, single()); }
void BM_TwelveAppsInMemory(benchmark::State& state) { inMemory(state, twelve()); }

BENCHMARK(BM_SingleApp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwelveApps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleAppInMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwelveAppsInMemory)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(single().root, ec);
    fs::remove_all(twelve().root, ec);
    return 0;
}
