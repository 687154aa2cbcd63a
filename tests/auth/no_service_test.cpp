// Without a Secret Service that answers, the login goes to the file, and quickly.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "auth/store.hpp"
#include "tempdir.hpp"

namespace {

using testing_support::ScopedEnv;

class NoService : public ::testing::Test {
protected:
    testing_support::TempDir tmp;
    // Both spellings of the token and address are cleared, because a token from the caller's
    // environment would win over the saved file in Load.
    ScopedEnv t1{"QEL_TOKEN", std::nullopt}, t2{"KEELPOST_TOKEN", std::nullopt};
    ScopedEnv u1{"QEL_API_URL", std::nullopt}, u2{"KEELPOST_API_URL", std::nullopt};

    // Saves, loads and deletes through one store. A failed ASSERT leaves this helper only, not the
    // test that called it.
    void expectFileForm(const auth::Store& store) {
        auto saved = store.Save({"https://p/api/v1", "file-token", ""});
        ASSERT_TRUE(saved) << saved.error().text();
        EXPECT_EQ(*saved, "file");
        auto loaded = store.Load();
        ASSERT_TRUE(loaded) << loaded.error().text();
        EXPECT_EQ(loaded->Token, "file-token");
        EXPECT_EQ(loaded->Storage, "file");
        EXPECT_TRUE(store.Delete());
    }
};

TEST_F(NoService, NoBusAtAll) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + tmp.path() + "/no-such-socket");
    ScopedEnv display("DISPLAY", std::nullopt);
    expectFileForm(auth::Store{tmp.path() + "/qel", false, "", "", auth::secretService()});
}

TEST_F(NoService, ABusThatNeverAnswers) {
    // A socket that takes connections into its backlog and never says a word.
    std::string path = tmp.path() + "/silent";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, so one byte stays free for the terminating zero that addr already holds.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 16), 0);

    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
    // Nothing will answer, so a call can only end by giving up; the short limit keeps the test
    // quick.
    auto keys = auth::secretService(std::chrono::milliseconds(300));
    EXPECT_FALSE(keys->get("qel-cli", "https://p/api/v1"));
    expectFileForm(auth::Store{tmp.path() + "/qel", false, "", "", keys});
    // Closed last: with the listener gone, connections would be refused instead of left waiting,
    // and the case would no longer be a silent bus.
    close(fd);
}

}  // namespace
