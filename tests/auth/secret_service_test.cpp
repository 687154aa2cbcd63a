// Runs against a real gnome-keyring in a private D-Bus session (see with_keyring.sh).

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "auth/keychain.hpp"
#include "auth/store.hpp"
#include "tempdir.hpp"

namespace {

const std::string service = "keelpost-test";
const std::string account = "https://panel.example/api/v1";

// How another tool with the common generic-password convention sees the entries.
GList* search(const std::string& svc, const std::string& acct) {
    // Not matching the schema name means that entries written under another schema are still
    // found, by their service and username attributes alone.
    static const SecretSchema other = {
        "com.example.OtherTool",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    };
    GError* err = nullptr;
    // SECRET_SEARCH_ALL returns every match instead of one, which is what lets callers count
    // duplicates. The last null ends the attribute list.
    GList* items = secret_password_search_sync(&other, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
                                               &err, "service", svc.c_str(), "username", acct.c_str(), nullptr);
    // A failed search marks the test as failed but does not stop it; the list is then null, which
    // g_list_length counts as 0.
    if (err) {
        ADD_FAILURE() << err->message;
        g_error_free(err);
    }
    return items;
}

// Reads the first item only, so the list must not be empty. The text belongs to value, so it is
// copied into s before value is released.
std::string secretOf(GList* items) {
    auto* value = secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(items->data), nullptr, nullptr);
    std::string s = value ? secret_value_get_text(value) : "";
    if (value) secret_value_unref(value);
    return s;
}

// Takes one entry through its whole life in a live keyring. It first requires that the entry is
// absent, so leftovers from an earlier run make it fail.
TEST(SecretService, StoreLoadReplaceDelete) {
    auto keys = auth::secretService();
    ASSERT_FALSE(keys->get(service, account));

    ASSERT_TRUE(keys->set(service, account, "first-secret"));
    auto got = keys->get(service, account);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, "first-secret");

    auto replaced = keys->set(service, account, "second-secret");
    ASSERT_TRUE(replaced) << replaced.error().text();
    EXPECT_EQ(keys->get(service, account).value_or(""), "second-secret");

    GList* items = search(service, account);
    ASSERT_EQ(g_list_length(items), 1u) << "replacing must not leave a duplicate";
    EXPECT_EQ(secretOf(items), "second-secret");
    g_list_free_full(items, g_object_unref);

    // Another account of the same service is a separate entry.
    ASSERT_TRUE(keys->set(service, "https://other/api/v1", "other-secret"));
    ASSERT_TRUE(keys->remove(service, account));
    EXPECT_FALSE(keys->get(service, account));
    // Removing an entry that is already gone is an error, and FakeKeychain behaves the same way.
    EXPECT_FALSE(keys->remove(service, account));
    EXPECT_EQ(keys->get(service, "https://other/api/v1").value_or(""), "other-secret");
    ASSERT_TRUE(keys->remove(service, "https://other/api/v1"));
}

TEST(SecretService, StoreKeepsTheTokenOutOfTheFile) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv noToken("QEL_TOKEN", std::nullopt), noToken2("KEELPOST_TOKEN", std::nullopt);
    testing_support::ScopedEnv noURL("QEL_API_URL", std::nullopt), noURL2("KEELPOST_API_URL", std::nullopt);
    // No keychain is handed over, yet the entry is expected in the real keyring, so the store has
    // to reach the Secret Service by itself.
    auth::Store store{tmp.path() + "/qel", false, "", "", nullptr};

    auto saved = store.Save({account, "panel-token", ""});
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(*saved, "keychain");
    // The whole text is compared, so a token field left in the file would fail here.
    EXPECT_EQ(testing_support::readAll(store.path()), "{\n  \"url\": \"" + account + "\"\n}");

    // The store files the token under the service qel-cli, with the panel address as the username.
    GList* items = search("qel-cli", account);
    ASSERT_EQ(g_list_length(items), 1u);
    EXPECT_EQ(secretOf(items), "panel-token");
    g_list_free_full(items, g_object_unref);

    auto loaded = store.Load();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->Token, "panel-token");
    EXPECT_EQ(loaded->Storage, "keychain");

    ASSERT_TRUE(store.Delete());
    // Asks the keyring itself again, since a Load that fails would not prove that the entry is
    // gone.
    items = search("qel-cli", account);
    EXPECT_EQ(g_list_length(items), 0u);
    g_list_free_full(items, g_object_unref);
}

}  // namespace
