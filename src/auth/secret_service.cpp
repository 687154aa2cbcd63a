#include <libsecret/secret.h>

#include <mutex>

#include "auth/keychain.hpp"

namespace auth {
namespace {

// The schema other command-line tools use for generic passwords, so a login made by one
// of them is found by the other.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    };
    return &s;
}

struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("username"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// One asynchronous call in flight: its result and whether it has finished.
struct Call {
    bool done = false;
    GError* error = nullptr;
    gchar* secret = nullptr;  // lookups only
    ~Call() {
        if (error) g_error_free(error);
        if (secret) secret_password_free(secret);
    }
};

gboolean cancelNow(gpointer cancellable) {
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
    return G_SOURCE_REMOVE;
}

class SecretService final : public Keychain {
public:
    explicit SecretService(std::chrono::milliseconds bound) : bound_(bound), context_(g_main_context_new()) {}
    ~SecretService() override { g_main_context_unref(context_); }

    core::Result<std::string> get(const std::string& service, const std::string& account) const override {
        Attributes attrs(service, account);
        Call call;
        run(call, [&](GCancellable* cancel) {
            secret_password_lookupv(
                schema(), attrs.table, cancel,
                [](GObject*, GAsyncResult* res, gpointer data) {
                    auto* c = static_cast<Call*>(data);
                    c->secret = secret_password_lookup_finish(res, &c->error);
                    c->done = true;
                },
                &call);
        });
        if (call.error) return failure(call);
        // A locked keyring answers like a missing entry.
        if (!call.secret) return core::fail("keychain: secret not found");
        return std::string(call.secret);
    }

    core::Result<void> set(const std::string& service, const std::string& account, const std::string& secret) const override {
        // Replacing an entry in place is not offered; without the removal, lookups could
        // find an older duplicate. A service that cannot even answer this will not store.
        if (auto cleared = clear(service, account); !cleared) return std::unexpected(cleared.error());
        Attributes attrs(service, account);
        std::string label = "Password for '" + account + "' on '" + service + "'";
        Call call;
        run(call, [&](GCancellable* cancel) {
            secret_password_storev(
                schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancel,
                [](GObject*, GAsyncResult* res, gpointer data) {
                    auto* c = static_cast<Call*>(data);
                    secret_password_store_finish(res, &c->error);
                    c->done = true;
                },
                &call);
        });
        if (call.error) return failure(call);
        return {};
    }

    core::Result<void> remove(const std::string& service, const std::string& account) const override {
        auto removed = clear(service, account);
        if (!removed) return std::unexpected(removed.error());
        if (!*removed) return core::fail("keychain: secret not found");
        return {};
    }

private:
    // Removes every entry for (service, account); false when there was none.
    core::Result<bool> clear(const std::string& service, const std::string& account) const {
        Attributes attrs(service, account);
        Call call;
        bool removed = false;
        struct Clear {
            Call* call;
            bool* removed;
        } state{&call, &removed};
        run(call, [&](GCancellable* cancel) {
            secret_password_clearv(
                schema(), attrs.table, cancel,
                [](GObject*, GAsyncResult* res, gpointer data) {
                    auto* c = static_cast<Clear*>(data);
                    *c->removed = secret_password_clear_finish(res, &c->call->error);
                    c->call->done = true;
                },
                &state);
        });
        if (call.error) return failure(call);
        return removed;
    }

    // Starts the call on our own main context and turns it until the call finishes; a timer
    // cancels it once the bound has passed. One call at a time: the context has one owner.
    template <class Start>
    void run(Call& call, Start start) const {
        std::lock_guard lock(mu_);
        g_main_context_push_thread_default(context_);
        GCancellable* cancel = g_cancellable_new();
        GSource* timer = g_timeout_source_new(static_cast<guint>(bound_.count()));
        g_source_set_callback(timer, cancelNow, cancel, nullptr);
        g_source_attach(timer, context_);
        start(cancel);
        while (!call.done) g_main_context_iteration(context_, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        g_object_unref(cancel);
        g_main_context_pop_thread_default(context_);
    }

    static std::unexpected<core::Error> failure(const Call& call) {
        return core::fail(std::string("keychain: ") + (call.error->message ? call.error->message : "failed"));
    }

    std::chrono::milliseconds bound_;
    GMainContext* context_;
    mutable std::mutex mu_;
};

}  // namespace

std::shared_ptr<const Keychain> secretService(std::chrono::milliseconds bound) { return std::make_shared<const SecretService>(bound); }

}  // namespace auth
