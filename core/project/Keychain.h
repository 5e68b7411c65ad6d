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

/// The stored text exactly as saved; absent when there is none or it cannot be read
/// (locked keychain, no Secret Service, data that is not UTF-8...). Never fails.
std::optional<std::string> get(Key key);

/// Removes the key's item, then stores `value` unchanged unless it is absent or empty
/// (which is how a credential is removed). Throws `KeychainError` when storing fails; the
/// key then has no stored value.
void set(const std::optional<std::string>& value, Key key);

}  // namespace Keychain

/// A credential could not be stored. `status` is the keychain's error code.
class KeychainError : public Error {
public:
    KeychainError(Keychain::Key key, int status);
    Keychain::Key key;
    int status;
};

}  // namespace mossferry
