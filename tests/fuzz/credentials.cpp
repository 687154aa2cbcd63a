// The credentials file "credentials.json": any text, read through the store with the keychain
// off. What is read is written by the store and reads back the same; what is refused is
// refused with one of the two errors of the file.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "auth/store.hpp"
#include "fuzz.hpp"

namespace {

// A private folder for the file, on tmpfs where there is one: the store syncs what it writes.
struct scratch {
    auth::Store store;
    scratch() {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
        std::string dir = base + "/keelpost-fuzz-XXXXXX";
        if (!mkdtemp(dir.data())) fuzz::fail("cannot make a temporary folder", dir);
        store.Dir = dir;
        store.NoKeyring = true;
    }
    ~scratch() {
        unlink(store.path().c_str());
        rmdir(store.Dir.c_str());
    }
};

void put(const std::string& path, std::string_view bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fuzz::fail("cannot write the file", path);
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n <= 0) fuzz::fail("cannot write the file", path);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const scratch folder;
    const auth::Store& s = folder.store;
    put(s.path(), fuzz::bytes(data, size));
    auto c = s.readFile();
    if (!c) {
        const std::string& e = c.error().text();
        fuzz::check(
            e == "credentials: " + s.path() + " is not valid JSON" || e == "credentials: " + s.path() + " has a member of the wrong type",
            "unexpected error", e);
        return 0;
    }
    auto w = s.writeFile(*c);
    fuzz::check(w.has_value(), "the store cannot write what it read", w ? "" : w.error().text());
    auto back = s.readFile();
    fuzz::check(back.has_value(), "the store cannot read what it wrote", back ? "" : back.error().text());
    fuzz::check(back->URL == c->URL && back->Token == c->Token && back->Storage == c->Storage, "the written file reads back different");
    return 0;
}
