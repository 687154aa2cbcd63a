#pragma once
// File helpers for whole-file writes that a crash never leaves half done.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace core {

// The system's text for an error number, lower-case as in "no such file or directory".
std::string errnoText(int err);
// "op path: reason", the usual form of a failed file operation.
Error pathError(const std::string& op, const std::string& path, int err);

// Creates `dir` and its missing parents with `mode`.
Result<void> makeDirs(const std::string& dir, mode_t mode);

// Writes `data` to a temporary file beside `path`, then renames it over `path`.
// The folder is created with `dirMode` when missing; the file gets `fileMode`.
Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t dirMode, mode_t fileMode);

// Reads at most `limit` bytes of a regular file; anything else (a folder, a FIFO) is refused.
Result<std::string> readFile(const std::string& path, size_t limit = SIZE_MAX);

// The folder part of a path ("." for a bare name), like Go's filepath.Dir.
std::string dirName(const std::string& path);
// The last element of a path, like Go's filepath.Base.
std::string baseName(const std::string& path);
// Joins and cleans path elements, like Go's filepath.Join.
std::string joinPath(const std::string& a, const std::string& b);
// Resolves ".", ".." and repeated separators lexically, like Go's filepath.Clean.
std::string cleanPath(const std::string& path);
// The path made absolute against the working folder, then cleaned.
Result<std::string> absPath(const std::string& path);

// The path with the part that exists resolved through links, and the missing rest as written;
// nothing when even its root cannot be resolved.
std::optional<std::string> resolvePath(const std::string& path);

// The user's home folder, or empty when it cannot be told.
std::string homeDir();

// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute (a relative one is
// invalid and ignored), else ~/.config; empty when neither is known.
std::string userConfigDir();

// True when something exists at the path (links followed).
bool exists(const std::string& path);

}  // namespace core
