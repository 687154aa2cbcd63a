/*
 * Backs the keychain interface with a plain map keyed by service and account, so tests can fill
 * and inspect entries without going through it. The three operations count the call before they
 * check the switch, so refused calls count too. A refusal and a missing entry give different error
 * texts.
 */
#pragma once
// An in-memory keychain that can be switched off, counting how often it is asked.

#include <map>
#include <mutex>
#include <utility>

#include "auth/keychain.hpp"

class FakeKeychain : public auth::Keychain {
public:
    // Mutable because the interface's operations are const, yet set and remove must change the
    // map.
    mutable std::map<std::pair<std::string, std::string>, std::string> entries;
    bool available = true;
    mutable int calls = 0;

    core::Result<std::string> get(const std::string& s, const std::string& a) const override {
        calls++;
        if (!available) return core::fail("keychain: no service");
        auto it = entries.find({s, a});
        if (it == entries.end()) return core::fail("keychain: secret not found");
        return it->second;
    }
    core::Result<void> set(const std::string& s, const std::string& a, const std::string& secret) const override {
        calls++;
        if (!available) return core::fail("keychain: no service");
        entries[{s, a}] = secret;
        return {};
    }
    core::Result<void> remove(const std::string& s, const std::string& a) const override {
        calls++;
        if (!available) return core::fail("keychain: no service");
        if (!entries.erase({s, a})) return core::fail("keychain: secret not found");
        return {};
    }
};
