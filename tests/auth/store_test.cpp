/*
 * Checks how a login is put together from environment, file and keychain, and how it is saved and
 * deleted. The fixture gives the store a temporary folder and a FakeKeychain that the test also
 * holds, so a test can seed or inspect entries while the store goes through the interface. Loading
 * is driven by a table whose rows reset the folder, the entries and the call counter. An Env has
 * to exist before the store is used, or variables from the caller's shell would take part in the
 * result.
 */
#include "auth/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "fake_keychain.hpp"
#include "tempdir.hpp"

namespace {

using testing_support::readAll;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// Env walks this list and nothing else, so a variable that a case sets but that is missing here
// would be silently ignored. MY_TOKEN is listed for that reason.
const char* const allVars[] = {"QEL_TOKEN",      "KEELPOST_TOKEN",      "QEL_API_URL", "KEELPOST_API_URL",
                               "QEL_NO_KEYRING", "KEELPOST_NO_KEYRING", "MY_TOKEN"};

// Every variable the store reads starts unset; a test sets only what it names.
class Env {
public:
    // Goes through allVars rather than through set, so each listed name gets either its value or
    // no value. With only QEL_TOKEN in set, that one is set and the other six are unset.
    explicit Env(const std::map<std::string, std::string>& set = {}) {
        for (const char* v : allVars) {
            auto it = set.find(v);
            guards_.push_back(std::make_unique<ScopedEnv>(v, it == set.end() ? std::nullopt : std::optional<std::string>(it->second)));
        }
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> guards_;
};

class StoreTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::shared_ptr<FakeKeychain> keys = std::make_shared<FakeKeychain>();
    // Declared after tmp and keys because its initialiser reads both, and members are built in the
    // order of declaration.
    auth::Store store{tmp.path() + "/qel", false, "", "", keys};

    void writeCredentials(const std::string& text) { tmp.write("qel/credentials.json", text); }
};

// One row: the state before Load and what Load must give. An empty error means that a login is
// expected, and storage then names where the token came from: env, file or keychain.
struct LoadCase {
    const char* name;
    std::map<std::string, std::string> env;
    std::string file;                             // empty: no file
    std::map<std::string, std::string> keychain;  // account -> secret under "qel-cli"
    bool noKeyring;
    std::string tokenEnv;
    // Either the loaded login or the error text.
    std::string url, token, storage, error;
    // Makes a row fail when the right login comes back but the keychain was asked without need, or
    // was not asked at all.
    bool keychainAsked;
};

TEST_F(StoreTest, Load) {
    const std::string notLoggedIn = "not logged in (run `keelpost login`)";
    // clang-format off
    const std::vector<LoadCase> cases = {
        {"env token, address from file", {{"QEL_TOKEN", "t-env"}}, R"({"url":"https://p/api/v1","token":"t-file"})",
         {{"https://p/api/v1", "t-key"}}, false, "", "https://p/api/v1", "t-env", "env", "", false},
        {"env token, no address", {{"QEL_TOKEN", "t-env"}}, "", {}, false, "", "", "", "",
         "QEL_TOKEN is set but QEL_API_URL is not", false},
        {"env token and address", {{"QEL_TOKEN", "t"}, {"QEL_API_URL", "https://e/api/v1"}}, "", {}, false, "",
         "https://e/api/v1", "t", "env", "", false},
        {"KEELPOST_ forms win", {{"QEL_TOKEN", "q"}, {"KEELPOST_TOKEN", "k"}, {"QEL_API_URL", "https://q"},
         {"KEELPOST_API_URL", "https://k"}}, "", {}, false, "", "https://k", "k", "env", "", false},
        {"empty KEELPOST_TOKEN falls through", {{"QEL_TOKEN", "q"}, {"KEELPOST_TOKEN", ""},
         {"QEL_API_URL", "https://q"}}, "", {}, false, "", "https://q", "q", "env", "", false},
        {"own token variable", {{"MY_TOKEN", "m"}, {"QEL_TOKEN", "q"}}, "", {}, false, "MY_TOKEN", "", "", "",
         "MY_TOKEN is set but QEL_API_URL is not", false},
        {"file with token", {}, R"({"url":"https://p/api/v1","token":"t-file"})", {}, false, "",
         "https://p/api/v1", "t-file", "file", "", false},
        {"file and keychain", {}, R"({"url":"https://p/api/v1"})", {{"https://p/api/v1", "t-key"}}, false, "",
         "https://p/api/v1", "t-key", "keychain", "", true},
        {"file only, keychain off", {}, R"({"url":"https://p/api/v1"})", {{"https://p/api/v1", "t-key"}}, true, "",
         "", "", "", notLoggedIn, false},
        {"file only, no entry", {}, R"({"url":"https://p/api/v1"})", {{"https://other/api/v1", "t"}}, false, "", "",
         "", "", notLoggedIn, true},
        {"env address over file and keychain", {{"QEL_API_URL", "https://env/api/v1"}},
         R"({"url":"https://p/api/v1"})", {{"https://p/api/v1", "t-key"}}, false, "", "https://env/api/v1", "t-key",
         "keychain", "", true},
        {"file not JSON", {}, "{\"url\": ", {}, false, "", "", "", "", notLoggedIn, false},
        {"no file", {}, "", {}, false, "", "", "", "", notLoggedIn, false},
    };
    // clang-format on
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env(c.env);
        // The rows share one folder, so the file of the row before has to go, or a row without a
        // file would read it.
        std::filesystem::remove_all(tmp.path() + "/qel");
        if (!c.file.empty()) writeCredentials(c.file);
        keys->entries.clear();
        for (auto& [account, secret] : c.keychain) keys->entries[{"qel-cli", account}] = secret;
        // Seeding writes to the map directly and is not counted; this drops the calls made by the
        // row before.
        keys->calls = 0;
        // A copy for each row, so that the switches set on it do not carry over to the next.
        auth::Store s = store;
        s.NoKeyring = c.noKeyring;
        s.TokenEnv = c.tokenEnv;

        auto got = s.Load();
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(got->URL, c.url);
            EXPECT_EQ(got->Token, c.token);
            EXPECT_EQ(got->Storage, c.storage);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.error);
            // Code can also test for this error by kind, so matching the text alone is not enough.
            if (c.error == notLoggedIn) {
                EXPECT_TRUE(got.error().is(auth::errNotLoggedIn));
            }
        }
        // Compares whether the keychain was asked, not how often, so the number of calls stays
        // free to change.
        EXPECT_EQ(keys->calls > 0, c.keychainAsked);
    }
}

TEST_F(StoreTest, SaveWithKeychainKeepsOnlyTheAddressInTheFile) {
    Env env;
    // Saving with the keychain switched off puts a token into the file, so the next save has an
    // old token to get rid of.
    auto first = auth::Store{store.Dir, true, "", "", keys}.Save({"https://p/api/v1", "old-token", "ignored"});
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "file");
    EXPECT_EQ(readAll(store.path()), "{\n  \"url\": \"https://p/api/v1\",\n  \"token\": \"old-token\"\n}");
    EXPECT_TRUE(keys->entries.empty());

    auto second = store.Save({"https://p/api/v1?a=1&b=<2>", "new-token", "ignored"});
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "keychain");
    EXPECT_EQ(readAll(store.path()), "{\n  \"url\": \"https://p/api/v1?a=1\\u0026b=\\u003c2\\u003e\"\n}");
    EXPECT_EQ((keys->entries[{"qel-cli", "https://p/api/v1?a=1&b=<2>"}]), "new-token");

    struct stat st;
    ASSERT_EQ(stat(store.path().c_str(), &st), 0);
    // The mask drops the file type bits. Both file and folder must be closed to everyone but the
    // owner, since the file can hold a token.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(store.Dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto back = store.Load();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->URL, "https://p/api/v1?a=1&b=<2>");
    EXPECT_EQ(back->Storage, "keychain");
}

TEST_F(StoreTest, SaveFallsBackToTheFileWhenTheKeychainRefuses) {
    Env env;
    keys->available = false;
    // The keychain's refusal does not surface as an error; the returned word tells the caller
    // where the token went.
    auto got = store.Save({"https://p/api/v1", "tok", ""});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "file");
    auto back = store.Load();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Token, "tok");
    EXPECT_EQ(back->Storage, "file");
}

TEST_F(StoreTest, SaveReportsAFolderThatCannotBeMade) {
    Env env;
    // A regular file in the place of a parent folder makes creation fail even for root, which
    // missing write permission would not.
    tmp.write("blocker", "a file where the folder should be");
    auth::Store s{tmp.path() + "/blocker/qel", true, "", "", keys};
    auto got = s.Save({"https://p/api/v1", "tok", ""});
    ASSERT_FALSE(got);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(got.error().text().rfind("credentials: ", 0), 0u) << got.error().text();
}

TEST_F(StoreTest, DeleteRemovesFileAndEntry) {
    Env env;
    ASSERT_TRUE(store.Save({"https://p/api/v1", "tok", ""}));
    ASSERT_EQ(keys->entries.size(), 1u);
    ASSERT_TRUE(store.Delete());
    EXPECT_FALSE(std::filesystem::exists(store.path()));
    EXPECT_TRUE(keys->entries.empty());
    EXPECT_TRUE(store.Load().error().is(auth::errNotLoggedIn));

    // Nothing stored: no error, and no entry is looked up without an address.
    keys->calls = 0;
    EXPECT_TRUE(store.Delete());
    EXPECT_EQ(keys->calls, 0);

    // A file whose entry is already gone still goes.
    writeCredentials(R"({"url":"https://p/api/v1"})");
    // The fake answers "secret not found" here; Delete must not pass that on, nor stop before the
    // file is removed.
    EXPECT_TRUE(store.Delete());
    EXPECT_FALSE(std::filesystem::exists(store.path()));
}

// For a QEL_ name the KEELPOST_ form is tried first, and an empty value counts as unset: with
// QEL_API_URL at q and KEELPOST_API_URL empty, the result is q. When nothing is set, the result is
// an empty string, not an error.
TEST(Getenv, PrefersTheProductName) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* name;
        const char* want;
    };
    const std::vector<Case> cases = {
        {{{"QEL_API_URL", "q"}}, "QEL_API_URL", "q"},
        {{{"QEL_API_URL", "q"}, {"KEELPOST_API_URL", "k"}}, "QEL_API_URL", "k"},
        {{{"QEL_API_URL", "q"}, {"KEELPOST_API_URL", ""}}, "QEL_API_URL", "q"},
        {{{"MY_TOKEN", "m"}}, "MY_TOKEN", "m"},
        {{}, "QEL_TOKEN", ""},
    };
    for (auto& c : cases) {
        Env env(c.env);
        EXPECT_EQ(auth::Getenv(c.name), c.want) << c.name;
    }
}

// The folder comes from an absolute XDG_CONFIG_HOME, else from .config under HOME, else it is the
// relative folder qel. Of the values tried, just 1 switches the keyring off; true and yes leave it
// on.
TEST(DefaultStore, FolderAndKeyringSwitch) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> xdg, home;
        std::string dir;
        bool noKeyring;
    };
    const std::vector<Case> cases = {
        {{}, "/x/config", "/h", "/x/config/qel", false},
        {{}, std::nullopt, "/h", "/h/.config/qel", false},
        {{}, "relative/config", "/h", "/h/.config/qel", false},  // a relative XDG_CONFIG_HOME is ignored
        {{}, std::nullopt, std::nullopt, "qel", false},
        {{{"QEL_NO_KEYRING", "1"}}, "/x", "/h", "/x/qel", true},
        {{{"QEL_NO_KEYRING", "true"}}, "/x", "/h", "/x/qel", false},
        {{{"QEL_NO_KEYRING", "yes"}}, "/x", "/h", "/x/qel", false},
        {{{"QEL_NO_KEYRING", "0"}, {"KEELPOST_NO_KEYRING", "1"}}, "/x", "/h", "/x/qel", true},
    };
    for (auto& c : cases) {
        Env env(c.env);
        // These two are not in allVars, so Env leaves them alone and each case has to set or unset
        // them here.
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg), home("HOME", c.home);
        auth::Store s = auth::DefaultStore();
        EXPECT_EQ(s.Dir, c.dir);
        EXPECT_EQ(s.NoKeyring, c.noKeyring) << s.Dir;
        EXPECT_EQ(s.path(), c.dir + "/credentials.json");
        EXPECT_EQ(s.service(), "qel-cli");
        EXPECT_EQ(s.tokenEnv(), "QEL_TOKEN");
    }
}

}  // namespace
