// The project list over a folder of 2,000 sub-folders, beside the same directory listing and
// marker look-ups done directly: the list should cost little more than the disk work it needs.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "desktop/projects.hpp"
#include "ratio.hpp"

namespace {

const char* markers[] = {"artisan",          "keelpost.yml", "composer.json", "package.json",       "go.mod",    "pyproject.toml",
                         "requirements.txt", "Dockerfile",   "compose.yaml",  "docker-compose.yml", "index.html"};

struct Tree {
    std::string root;
    Tree() {
        root = (std::filesystem::temp_directory_path() / "keelpost-bench-projects").string();
        std::filesystem::remove_all(root);
        for (int i = 0; i < 2000; ++i) {
            auto dir = std::filesystem::path(root) / ("Project-" + std::to_string(i));
            std::filesystem::create_directories(dir);
            // Every twelfth folder is not a project; the others have one marker, spread over the list.
            if (i % 12 != 11) std::ofstream(dir / markers[i % 11]) << "x";
            if (i % 5 == 0) std::ofstream(dir / "keelpost.yml") << "x";
            if (i % 3 == 0) std::filesystem::create_directories(dir / ".git");
        }
    }
    ~Tree() { std::filesystem::remove_all(root); }
};

Tree& tree() {
    static Tree t;
    return t;
}

bool present(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void BM_Projects(benchmark::State& state) {
    std::vector<std::string> folders{tree().root};
    for (auto _ : state) {
        auto list = desktop::findProjects(folders, "");
        benchmark::DoNotOptimize(list);
    }
}

// The same system calls with none of the bookkeeping: list, sort names, stat markers.
void BM_DirectLookups(benchmark::State& state) {
    const std::string& root = tree().root;
    for (auto _ : state) {
        size_t found = 0;
        for (auto m : markers) found += present(root + "/" + m);
        std::vector<std::string> names;
        DIR* d = opendir(root.c_str());
        while (dirent* e = readdir(d))
            if (e->d_type == DT_DIR && e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (auto& n : names) {
            std::string dir = root + "/" + n;
            for (auto m : markers) {
                if (present(dir + "/" + m)) {
                    found += present(dir + "/keelpost.yml") + present(dir + "/.git");
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_DirectLookups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Projects)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_support::runWithRatios(argc, argv, {{"BM_Projects", "BM_DirectLookups", 1.5}}); }
