#pragma once
// Records of the file browser.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace desktop {

struct Entry {
    std::string Name;
    std::string Path;
    bool Dir = false;
    int64_t Size = 0;
};
void to_json(nlohmann::ordered_json& j, const Entry& e);

struct FileContent {
    std::string Text;
    bool Binary = false;
    bool Truncated = false;
    bool Secret = false;
};
void to_json(nlohmann::ordered_json& j, const FileContent& f);

// At most this much of a file reaches the page; one byte more is read to tell a longer file apart.
inline constexpr size_t maxFileText = 0x80000;

// What the page gets for the first bytes of a file named `name` (`n` bytes were read of up to maxFileText + 1).
FileContent fileContentOf(const std::string& name, std::string bytes);

// The program that shows a path in the system's file manager.
std::string fileOpener();

// The first code editor found on the search path, or empty.
std::string findEditor();

}  // namespace desktop
