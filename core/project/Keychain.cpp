/*
 * Looks up, replaces and deletes credentials through libsecret's blocking calls, finding an item
 * by two attributes: the fixed service name and the key's raw name. The attribute names given in
 * each call must match the schema's. Failures arrive as a GError, which is sorted by domain and
 * code: an unreachable service or a missing default collection becomes a KeyringUnavailableError,
 * which the user can act on, and another failure to store becomes a KeychainError.
 */
#include "core/project/Keychain.h"

#include <libsecret/secret.h>
#include <utf8proc.h>

#include <memory>

namespace mossferry {
namespace {

constexpr const char* service = "Mossferry";

// unique_ptr does not call its deleter for a null pointer, so a call that set no error needs no
// check here.
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValueHandle = std::unique_ptr<SecretValue, ValueDeleter>;

// Items are found by their service and account alone, so the schema name written into an
// item takes no part in matching.
const SecretSchema* schema() {
    // Static because callers are given its address; it is built on the first call and stays valid
    // afterwards.
    static const SecretSchema value = [] {
        // Zero filling leaves a null name after the two attributes set below, which is how
        // libsecret finds the end of the list.
        SecretSchema s{};
        s.name = "org.mossferry.Credential";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

// Advances by the length of each decoded character. A malformed or cut-off sequence gives a
// negative length and fails the check; refusing zero as well means the loop cannot stand still.
// Empty input passes.
bool isUTF8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        utf8proc_int32_t cp = 0;
        auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data() + pos),
                                       static_cast<utf8proc_ssize_t>(bytes.size() - pos), &cp);
        if (length <= 0) return false;
        pos += static_cast<std::size_t>(length);
    }
    return true;
}

/// Whether the failure says that nothing answers for the Secret Service: no session bus to
/// connect to, or no service of that name on it. A dismissed unlock prompt is not one.
bool isUnreachable(const GError* error) {
    // Codes are numbered separately in each domain, so the domain has to be compared before the
    // code means anything.
    if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

/// The service answers but the default collection it would store into does not exist.
bool lacksDefaultCollection(const GError* error) {
    return error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_UNKNOWN_OBJECT;
}

KeyringUnavailableError unavailable(KeyringUnavailableError::Kind kind, const GError* error) {
    // A std::string cannot be made from a null pointer, so a missing message becomes an empty
    // reason.
    return KeyringUnavailableError(kind, error->message ? error->message : "");
}

void remove(const std::string& account) {
    GError* raw = nullptr;
    // The attributes are name and value pairs closed by a null pointer; without it the call would
    // read past its arguments.
    secret_password_clear_sync(schema(), nullptr, &raw, "service", service, "account", account.c_str(), nullptr);
    ErrorHandle ignored(raw);  // a missing item or an unreachable keychain is fine here
}

void store(const std::string& value, Keychain::Key key) {
    const std::string account(Keychain::raw(key));
    // The label, such as "Mossferry resendAPIKey", is for people looking through their keyring;
    // lookups go by the attributes.
    const std::string label = std::string(service) + " " + account;
    // The length is passed along, so a zero byte inside the value does not end it early.
    ValueHandle secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GError* raw = nullptr;
    bool stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                    secret.get(), nullptr, &raw, "service", service,
                                                    "account", account.c_str(), nullptr);
    // Takes ownership before the first return or throw, so the error is freed on each way out.
    ErrorHandle error(raw);
    if (stored) return;
    if (error && isUnreachable(error.get()))
        throw unavailable(KeyringUnavailableError::Kind::notRunning, error.get());
    if (error && lacksDefaultCollection(error.get()))
        throw unavailable(KeyringUnavailableError::Kind::noDefaultKeyring, error.get());
    // The code is -1 when the store failed without giving an error.
    throw KeychainError(key, error ? error->code : -1);
}

}  // namespace

namespace Keychain {

// These texts are the account names of items already saved. Changing one would leave the
// credential stored under the old name unfound.
std::string_view raw(Key key) {
    switch (key) {
    case Key::anthropicAPIKey: return "anthropicAPIKey";
    case Key::cloudflareAPIToken: return "cloudflareAPIToken";
    case Key::cloudflareAccountID: return "cloudflareAccountID";
    case Key::resendAPIKey: return "resendAPIKey";
    }
    return {};
}

// Searches allKeys, so a new key must be listed there as well as in raw to be found.
std::optional<Key> keyFromRaw(std::string_view text) {
    for (Key key : allKeys) {
        if (raw(key) == text) return key;
    }
    return std::nullopt;
}

std::optional<std::string> get(Key key) {
    const std::string account(raw(key));
    GError* rawError = nullptr;
    ValueHandle value(secret_password_lookup_binary_sync(schema(), nullptr, &rawError, "service", service,
                                                         "account", account.c_str(), nullptr));
    ErrorHandle error(rawError);
    if (error && isUnreachable(error.get()))
        throw unavailable(KeyringUnavailableError::Kind::notRunning, error.get());
    // A lookup that finds no item gives a null value without an error, so both have to be tested.
    if (error || !value) return std::nullopt;
    gsize length = 0;
    // The data belongs to the SecretValue, so it is copied into a string before the handle
    // releases it.
    const gchar* data = secret_value_get(value.get(), &length);
    std::string text(data, length);
    if (!isUTF8(text)) return std::nullopt;
    return text;
}

void set(const std::optional<std::string>& value, Key key) {
    // The removal drops its own failure, so a keyring error that leaves this method comes from the
    // store.
    remove(std::string(raw(key)));
    if (!value || value->empty()) return;
    store(*value, key);
}

}  // namespace Keychain

namespace {

// A reason "Could not connect" is put in as ": Could not connect" before the full stop; an empty
// reason leaves out the colon too.
std::string unavailableText(KeyringUnavailableError::Kind kind, const std::string& reason) {
    // The system's reason ends without a full stop ("Could not connect: No such file or directory").
    const std::string because = reason.empty() ? "" : ": " + reason;
    if (kind == KeyringUnavailableError::Kind::noDefaultKeyring)
        return "The desktop keyring (Secret Service) has no default keyring, so Mossferry can't store "
               "credentials" + because + ". Create or unlock a login keyring (for example in Passwords and "
               "Keys), then try again.";
    return "The desktop keyring (Secret Service) isn't running, so Mossferry can't read or store credentials" +
           because + ". Start it (for example gnome-keyring-daemon, or log in to a desktop session), then try again.";
}

}  // namespace

// The base class is built first, so the message is made while the parameter still holds its text;
// only then is it moved into the member.
KeyringUnavailableError::KeyringUnavailableError(Kind kind, std::string reason)
    : Error(unavailableText(kind, reason)), kind(kind), reason(std::move(reason)) {}

KeychainError::KeychainError(Keychain::Key key, int status)
    : Error("Couldn't save " + std::string(Keychain::raw(key)) + " to the Keychain (" + std::to_string(status) +
            ")."),
      key(key),
      status(status) {}

}  // namespace mossferry
