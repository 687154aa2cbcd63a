/*
 * Writes a zip archive to an open descriptor from front to back, without ever seeking. Each added
 * entry sends out its local header and its already deflated content, while the matching central
 * directory record collects in memory. Finishing appends that directory and the end records,
 * empties the buffer and returns the archive's size. Both stages rely on a running offset that
 * counts buffered bytes too, so entries must be added one at a time, with the finish called once
 * after the last. After an error the output is incomplete, and the descriptor is left for the
 * caller to close.
 */
#include "commands/zip_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/files.hpp"
#include "core/text.hpp"

namespace commands {
namespace {

constexpr uint32_t localSig = 0x04034b50, centralSig = 0x02014b50, endSig = 0x06054b50;
constexpr uint32_t end64Sig = 0x06064b50, locator64Sig = 0x07064b50;
constexpr uint16_t versionNeeded = 20;             // 2.0: Deflate
constexpr uint16_t versionMadeBy = (3 << 8) | 20;  // Unix, so readers take the mode bits
constexpr uint16_t version64 = 45;                 // 4.5: zip64 end record
constexpr uint16_t methodDeflate = 8;
constexpr uint16_t flagUtf8 = 1 << 11;
constexpr uint16_t extTimeTag = 0x5455;  // extended timestamp: UTC modification time
constexpr uint64_t max32 = 0xffffffff;   // the zip64 marker; every real value stays below
constexpr size_t bufSize = 1 << 20;

// Zip fields are little-endian. Shifting the bytes out gives that order on any host: 0x0102
// becomes 02 01.
void le16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
void le32(std::string& out, uint32_t v) {
    le16(out, static_cast<uint16_t>(v & 0xffff));
    le16(out, static_cast<uint16_t>(v >> 16));
}
void le64(std::string& out, uint64_t v) {
    le32(out, static_cast<uint32_t>(v & max32));
    le32(out, static_cast<uint32_t>(v >> 32));
}

core::Error tooLarge() { return core::Error("the archive would reach 4 GiB; larger archives are not supported"); }

// Plain ASCII names need no flag. A name with higher bytes gets it only if it is valid UTF-8;
// otherwise its bytes are stored unflagged.
bool needsUtf8Flag(std::string_view name) {
    for (unsigned char c : name)
        if (c >= 0x80) return core::validUtf8(name);
    return false;
}

}  // namespace

// Packs local time with the date in the high 16 bits and the time in the low 16. For 2024-03-05
// 10:20:30 the date is 5 | 3<<5 | 44<<9 = 0x5865 and the time 15 | 20<<5 | 10<<11 = 0x528F, giving
// 0x5865528F. Seconds are halved to fit five bits, so odd ones round down.
uint32_t dosDateTime(int64_t unixTime) {
    time_t t = static_cast<time_t>(unixTime);
    struct tm tm {};
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) return (1 << 16) | (1 << 21);  // 1980-01-01 00:00:00
    // The year has seven bits counted from 1980, so later times are held at the last one that
    // fits, 2107-12-31 23:59:58.
    if (tm.tm_year > 80 + 127) return (31u << 16) | (12u << 21) | (127u << 25) | (23u << 11) | (59u << 5) | 29u;
    uint32_t date =
        static_cast<uint32_t>(tm.tm_mday) | static_cast<uint32_t>(tm.tm_mon + 1) << 5 | static_cast<uint32_t>(tm.tm_year - 80) << 9;
    uint32_t time = static_cast<uint32_t>(tm.tm_sec / 2) | static_cast<uint32_t>(tm.tm_min) << 5 | static_cast<uint32_t>(tm.tm_hour) << 11;
    return date << 16 | time;
}

zipWriter::zipWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) { buf_.reserve(bufSize); }

core::Result<void> zipWriter::flush() {
    if (int err = core::writeAll(fd_, buf_); err != 0) return core::fail(core::pathError("write", path_, err));
    buf_.clear();
    return {};
}

// Counts the bytes before they reach the file, so `offset_` is the archive position after
// everything accepted so far. With 700 KiB buffered, another 500 KiB won't fit in 1 MiB: the old
// bytes are flushed and the new ones buffered.
core::Result<void> zipWriter::put(std::string_view bytes) {
    offset_ += bytes.size();
    if (buf_.size() + bytes.size() <= bufSize) {
        buf_.append(bytes);
        return {};
    }
    // Buffered bytes must go out first, or large content written directly would land ahead of its
    // own header.
    if (auto r = flush(); !r) return r;
    if (bytes.size() < bufSize) {
        buf_.append(bytes);
        return {};
    }
    // Large content goes straight to the file rather than through the buffer.
    if (int err = core::writeAll(fd_, bytes); err != 0) return core::fail(core::pathError("write", path_, err));
    return {};
}

core::Result<void> zipWriter::add(const zipEntry& e, std::string_view deflated) {
    // Sizes and the entry's start must fit 32-bit fields. Content that carries the archive past
    // the limit is caught by the next entry or at the finish.
    if (e.size >= max32 || deflated.size() >= max32 || offset_ >= max32) return core::fail(tooLarge());
    if (e.name.size() > 0xffff) return core::fail(core::Error("file name too long for a zip entry: " + e.name));
    uint16_t flags = needsUtf8Flag(e.name) ? flagUtf8 : 0;
    uint32_t dos = dosDateTime(e.mtime);
    // The extended timestamp only when the time fits its signed 32 bits.
    bool extTime = e.mtime >= INT32_MIN && e.mtime <= INT32_MAX;
    std::string extra;
    if (extTime) {
        le16(extra, extTimeTag);
        // Length of what follows: one flag byte and four bytes of time.
        le16(extra, 5);
        extra += '\x01';  // modification time present
        le32(extra, static_cast<uint32_t>(static_cast<int32_t>(e.mtime)));
    }
    // The run of fields that the local header and the central record share; one writer for both
    // keeps them identical. CRC and sizes are known beforehand, so the header never has to be
    // patched after the content.
    auto common = [&](std::string& h) {
        le16(h, flags);
        le16(h, methodDeflate);
        le16(h, static_cast<uint16_t>(dos & 0xffff));
        le16(h, static_cast<uint16_t>(dos >> 16));
        le32(h, e.crc);
        le32(h, static_cast<uint32_t>(deflated.size()));
        le32(h, static_cast<uint32_t>(e.size));
        le16(h, static_cast<uint16_t>(e.name.size()));
        le16(h, static_cast<uint16_t>(extra.size()));
    };

    // Taken before the header is written, since the central record must point to the header's
    // first byte.
    uint64_t at = offset_;
    std::string local;
    local.reserve(30 + e.name.size() + extra.size());
    le32(local, localSig);
    le16(local, versionNeeded);
    common(local);
    local += e.name;
    local += extra;
    if (auto r = put(local); !r) return r;
    if (auto r = put(deflated); !r) return r;

    // Recorded only after header and content were accepted, so a failed entry is neither listed
    // nor counted.
    le32(central_, centralSig);
    le16(central_, versionMadeBy);
    le16(central_, versionNeeded);
    common(central_);
    le16(central_, 0);  // comment length
    le16(central_, 0);  // disk number
    le16(central_, 0);  // internal attributes
    // The Unix mode sits in the upper half of the external attributes: a regular file with mode
    // 0644 (0100644 with its type) becomes 0x81A40000.
    le32(central_, (e.mode & 0xffff) << 16);
    le32(central_, static_cast<uint32_t>(at));
    central_ += e.name;
    central_ += extra;
    ++count_;
    return {};
}

core::Result<uint64_t> zipWriter::finish() {
    uint64_t cdOffset = offset_, cdSize = central_.size();
    // The sum is checked too, because the directory's end must also stay below the 32-bit limit.
    if (cdOffset >= max32 || cdSize >= max32 || cdOffset + cdSize >= max32) return core::fail(tooLarge());
    std::string tail = std::move(central_);
    central_.clear();
    // More entries than 16 bits can count need the zip64 records. With 70000 entries, these carry
    // the real count and the plain end record holds 0xffff.
    if (count_ > 0xffff) {
        // The zip64 end record starts right after the directory, and its locator needs that
        // position.
        uint64_t end64At = cdOffset + cdSize;
        le32(tail, end64Sig);
        le64(tail, 44);  // size of the rest of this record
        le16(tail, (3 << 8) | version64);
        le16(tail, version64);
        le32(tail, 0);  // this disk
        le32(tail, 0);  // disk of the central directory
        le64(tail, count_);
        le64(tail, count_);
        le64(tail, cdSize);
        le64(tail, cdOffset);
        le32(tail, locator64Sig);
        le32(tail, 0);  // disk of the zip64 end record
        le64(tail, end64At);
        le32(tail, 1);  // disks in all
    }
    uint16_t count16 = count_ > 0xffff ? 0xffff : static_cast<uint16_t>(count_);
    le32(tail, endSig);
    le16(tail, 0);
    le16(tail, 0);
    le16(tail, count16);
    le16(tail, count16);
    le32(tail, static_cast<uint32_t>(cdSize));
    le32(tail, static_cast<uint32_t>(cdOffset));
    le16(tail, 0);  // comment length
    if (auto r = put(tail); !r) return std::unexpected(r.error());
    // The tail may still be in the buffer, so the size is returned only after this write succeeds.
    if (auto r = flush(); !r) return std::unexpected(r.error());
    return offset_;
}

}  // namespace commands
