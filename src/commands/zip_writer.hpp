#pragma once
// The zip container of the upload archive. Entries arrive already compressed and whole, so
// each local header is written with its final CRC and sizes: no data descriptors and no
// seeking back. Sizes and offsets stay below 4 GiB (larger archives are refused, not written
// as zip64); only the entry count may pass 65535, which the zip64 end record carries.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace commands {

struct zipEntry {
    std::string name;   // "/" between folders, no leading "./"
    uint32_t crc = 0;   // CRC-32 of the uncompressed content
    uint64_t size = 0;  // uncompressed size
    int64_t mtime = 0;  // seconds since 1970 (UTC)
    uint32_t mode = 0;  // the file's st_mode: type and permission bits
};

class zipWriter {
public:
    // Writes from the start of the open file `fd` (not owned); `path` names it in errors.
    zipWriter(int fd, std::string path);

    // Appends one entry whose content is the raw Deflate stream `deflated` (method 8).
    core::Result<void> add(const zipEntry& entry, std::string_view deflated);
    // Writes the central directory and the end record; the archive's size in bytes.
    core::Result<uint64_t> finish();

private:
    core::Result<void> put(std::string_view bytes);
    core::Result<void> flush();

    int fd_;
    std::string path_;
    uint64_t offset_ = 0;  // bytes of the archive so far, buffered ones included
    std::string buf_;      // headers waiting to be written
    std::string central_;  // the central directory, written at the end
    uint64_t count_ = 0;
};

// The MS-DOS date (high 16 bits) and time (low 16 bits) of a Unix time in local time, clamped
// to the years the format can hold (1980 to 2107); seconds are rounded down to even.
uint32_t dosDateTime(int64_t unixTime);

}  // namespace commands
