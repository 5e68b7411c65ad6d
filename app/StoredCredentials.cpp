#include "app/StoredCredentials.h"

namespace mossferry {

namespace {

bool isStored(const StoredCredentials::Reader& read, Keychain::Key key) {
    try {
        auto value = read(key);
        return value && !value->empty();
    } catch (const std::exception&) {
        return false;  // a keychain that cannot be reached holds nothing the user can use
    }
}

}  // namespace

StoredCredentials StoredCredentials::read(const Reader& read) {
    return {isStored(read, Keychain::Key::anthropicAPIKey), isStored(read, Keychain::Key::cloudflareAccountID),
            isStored(read, Keychain::Key::cloudflareAPIToken), isStored(read, Keychain::Key::resendAPIKey)};
}

}  // namespace mossferry
