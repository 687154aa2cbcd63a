// The upload archive's entry names: the input is a list of names separated by NUL bytes (what a
// file name cannot hold), each entry's content its own name. libzip, a reader of its own, must
// find every entry with its name byte for byte, flagged UTF-8 exactly when it is UTF-8 beyond
// ASCII, with its mode and its content.

#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "commands/zip_writer.hpp"
#include "core/text.hpp"
#include "fuzz.hpp"

namespace {

// Enough to mix every kind of name; each entry costs libzip an inflate stream to check.
constexpr size_t maxEntries = 64;

int archiveFile() {
    static const int fd = [] {
        int f = memfd_create("fuzz.zip", MFD_CLOEXEC);
        if (f < 0) fuzz::fail("memfd_create failed");
        return f;
    }();
    return fd;
}

std::string deflated(std::string_view content) {
    static libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::string out(libdeflate_deflate_compress_bound(c, content.size()), '\0');
    size_t n = libdeflate_deflate_compress(c, content.data(), content.size(), out.data(), out.size());
    fuzz::check(n > 0, "libdeflate failed");
    out.resize(n);
    return out;
}

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// libzip 1.7 refuses a whole archive ("Zip archive inconsistent") when a name flagged UTF-8
// holds a control character other than tab and the line ends; Python and Info-ZIP read it.
// Such names are left out here: this reader cannot judge them.
bool libzipRefuses(std::string_view name) {
    if (ascii(name) || !core::validUtf8(name)) return false;
    for (unsigned char c : name)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    std::string_view rest = fuzz::bytes(data, size);
    while (!rest.empty() && names.size() < maxEntries) {
        size_t nul = rest.find('\0');
        std::string_view name = rest.substr(0, nul);
        // A walk gives each path once, and never an empty one.
        if (!name.empty() && !libzipRefuses(name) && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }

    int fd = archiveFile();
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) fuzz::fail("cannot reset the archive file");
    commands::zipWriter w(fd, "fuzz.zip");
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        commands::zipEntry e{.name = n,
                             .crc = libdeflate_crc32(0, n.data(), n.size()),
                             .size = n.size(),
                             .mtime = 1700000000 + static_cast<int64_t>(i) * 86400,
                             .mode = 0100644u | (i % 2 ? 0111u : 0u)};
        auto r = w.add(e, deflated(n));
        fuzz::check(r.has_value(), "add failed", r ? "" : r.error().text());
    }
    auto total = w.finish();
    fuzz::check(total.has_value(), "finish failed", total ? "" : total.error().text());

    std::string archive(*total, '\0');
    fuzz::check(pread(fd, archive.data(), archive.size(), 0) == static_cast<ssize_t>(archive.size()) &&
                    lseek(fd, 0, SEEK_END) == static_cast<off_t>(*total),
                "the archive's size is not what finish said");

    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
    fuzz::check(src != nullptr, "zip_source_buffer_create failed");
    std::unique_ptr<zip_t, void (*)(zip_t*)> za(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err), zip_discard);
    if (!za) {
        std::string why = zip_error_strerror(&err);
        zip_source_free(src);
        zip_error_fini(&err);
        fuzz::fail("libzip cannot open the archive", why);
    }
    zip_error_fini(&err);
    fuzz::check(zip_get_num_entries(za.get(), 0) == static_cast<zip_int64_t>(names.size()), "entries lost or added");

    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_RAW);
        fuzz::check(raw && n == raw, "a name changed on the way", core::quote(n) + " -> " + (raw ? core::quote(raw) : "none"));
        // Beyond ASCII, as the format reads it: UTF-8 when flagged so, else code page 437.
        // (libzip's strict reading turns ASCII's control characters into CP437's symbols.)
        const char* strict = zip_get_name(za.get(), i, ZIP_FL_ENC_STRICT);
        fuzz::check(strict && (ascii(n) || (n == strict) == core::validUtf8(n)), "the name's UTF-8 flag is wrong", core::quote(n));

        zip_uint8_t os = 0;
        zip_uint32_t attributes = 0;
        fuzz::check(zip_file_get_external_attributes(za.get(), i, 0, &os, &attributes) == 0 && os == ZIP_OPSYS_UNIX &&
                        attributes >> 16 == (0100644u | (i % 2 ? 0111u : 0u)),
                    "the mode was not kept", core::quote(n));

        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(za.get(), i, 0), zip_fclose);
        fuzz::check(f != nullptr, "an entry cannot be opened", core::quote(n));
        std::string content(n.size() + 1, '\0');
        zip_int64_t got = zip_fread(f.get(), content.data(), content.size());
        fuzz::check(got == static_cast<zip_int64_t>(n.size()) && content.compare(0, n.size(), n) == 0, "an entry's content differs",
                    core::quote(n));
    }
    return 0;
}
