#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/Error.h"

namespace mossferry {

/// The user's service credentials in the system keychain (the Secret Service), one item per
/// key under the service "Mossferry" with the key's raw value as account. Nothing is cached:
/// every call asks the keychain again. Called from one thread at a time.
namespace Keychain {

enum class Key { anthropicAPIKey, cloudflareAPIToken, cloudflareAccountID, resendAPIKey };

inline constexpr std::array<Key, 4> allKeys{Key::anthropicAPIKey, Key::cloudflareAPIToken,
                                            Key::cloudflareAccountID, Key::resendAPIKey};

/// The key's case name, which is also its item's account name.
std::string_view raw(Key key);
std::optional<Key> keyFromRaw(std::string_view raw);

/// The stored text exactly as saved; absent when there is none or it cannot be read (locked
/// keychain, data that is not UTF-8...). Throws `KeyringUnavailableError` when the keyring
/// cannot be reached at all (no D-Bus session, or no Secret Service on it), which is not the
/// same as holding nothing.
std::optional<std::string> get(Key key);

/// Removes the key's item, then stores `value` unchanged unless it is absent or empty
/// (which is how a credential is removed). Throws `KeyringUnavailableError` when the keyring
/// cannot be reached or has no default collection to store into, and `KeychainError` when
/// storing fails otherwise; the key then has no stored value.
void set(const std::optional<std::string>& value, Key key);

}  // namespace Keychain

/// A credential could not be stored. `status` is the keychain's error code.
class KeychainError : public Error {
public:
    KeychainError(Keychain::Key key, int status);
    Keychain::Key key;
    int status;
};

/// The desktop keyring cannot be used at all: no D-Bus session, no Secret Service on it, or
/// (when storing) no default keyring to store into. `reason` is the system's own words.
class KeyringUnavailableError : public Error {
public:
    enum class Kind { notRunning, noDefaultKeyring };
    KeyringUnavailableError(Kind kind, std::string reason);
    Kind kind;
    std::string reason;
};

}  // namespace mossferry
