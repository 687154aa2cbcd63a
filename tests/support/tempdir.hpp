/*
 * Ties changes to the disk and the environment to the life of a local object: constructors make
 * the change and destructors undo it, so nested scopes unwind in reverse order. Neither class can
 * be copied, because a second destructor would undo the same change again.
 */
#pragma once
// A temporary folder removed with everything in it when the test ends, and an environment
// variable set for the length of a test.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace testing_support {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string rather
        // than a literal.
        std::string tmpl = (std::filesystem::temp_directory_path() / "keelpost-test-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // With an error code, remove_all reports a failed removal here instead of throwing out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Writes a file, creating its folders.
    std::string write(const std::string& rel, const std::string& text = "") const {
        std::filesystem::path p = std::filesystem::path(path_) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::string mkdir(const std::string& rel) const {
        std::filesystem::create_directories(std::filesystem::path(path_) / rel);
        return path_ + "/" + rel;
    }

private:
    std::string path_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied before the variable changes, since setenv may invalidate getenv's pointer. An
        // empty optional means it was unset, which differs from an empty value.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testing_support
