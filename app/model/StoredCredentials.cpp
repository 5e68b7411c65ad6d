/*
 * Asks the given reader for four credentials and keeps just whether each has a value, or the
 * keyring's problem instead.
 */
#include "app/model/StoredCredentials.h"

namespace mossferry {

namespace {

bool isStored(const StoredCredentials::Reader& read, Keychain::Key key) {
    try {
        auto value = read(key);
        return value && !value->empty();
    } catch (const KeyringUnavailableError&) {
        // Passed on so that `read` reports the keyring's problem instead of a missing credential.
        throw;
    } catch (const std::exception&) {
        return false;  // a credential that cannot be read is one the user cannot use
    }
}

}  // namespace

StoredCredentials StoredCredentials::read(const Reader& read) {
    try {
        return {isStored(read, Keychain::Key::anthropicAPIKey), isStored(read, Keychain::Key::cloudflareAccountID),
                isStored(read, Keychain::Key::cloudflareAPIToken), isStored(read, Keychain::Key::resendAPIKey),
                std::nullopt};
    } catch (const KeyringUnavailableError& error) {
        // The first such throw ends the reads, and answers already gathered are dropped.
        return {.keyringProblem = error.description()};
    }
}

}  // namespace mossferry
