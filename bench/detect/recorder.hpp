#pragma once
// What an analysis asks of the file system, recorded under it, so that a benchmark can do the
// same work directly as the analysis's floor.

#include <set>
#include <string>
#include <vector>

#include "detect/tree.hpp"

namespace bench_detect {

class Recorder final : public detect::Tree {
public:
    explicit Recorder(const detect::Tree& inner) : inner_(inner) {}
    Kind stat(std::string_view p) const override {
        stats.emplace_back(p);
        return inner_.stat(p);
    }
    std::optional<std::string> read(std::string_view p, size_t limit) const override {
        reads.emplace_back(p);
        auto text = inner_.read(p, limit);
        if (text) files.emplace(p);
        return text;
    }
    std::vector<detect::Entry> list(std::string_view p) const override {
        lists.emplace_back(p);
        folders.emplace(p);
        return inner_.list(p);
    }
    // Every call, in order.
    mutable std::vector<std::string> stats, reads, lists;
    // The files read that exist and the folders listed, each once.
    mutable std::set<std::string> files, folders;

private:
    const detect::Tree& inner_;
};

}  // namespace bench_detect
