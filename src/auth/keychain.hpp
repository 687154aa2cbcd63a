#pragma once
// The operating system's credential store, seen through the three calls the login needs.
// Kept behind an interface so the file form can be exercised without a running service.

#include <chrono>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace auth {

class Keychain {
public:
    virtual ~Keychain() = default;
    // The secret for (service, account); an error when there is none or the store cannot answer.
    virtual core::Result<std::string> get(const std::string& service, const std::string& account) const = 0;
    // Replaces any secret for (service, account).
    virtual core::Result<void> set(const std::string& service, const std::string& account, const std::string& secret) const = 0;
    virtual core::Result<void> remove(const std::string& service, const std::string& account) const = 0;
};

// The Secret Service (GNOME Keyring, KWallet) over D-Bus. Each call gives up after `bound`,
// so a missing, locked or hung service fails fast instead of blocking the caller.
std::shared_ptr<const Keychain> secretService(std::chrono::milliseconds bound = std::chrono::seconds(2));

}  // namespace auth
