// Runs against a real Secret Service: a fresh gnome-keyring in a private D-Bus session whose
// login keyring was created and unlocked with the password "test" (see design.md, Tests).
#define SECRET_API_SUBJECT_TO_CHANGE
#include "core/project/Keychain.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>

namespace mossferry {
namespace {

using Keychain::Key;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectHandle = std::unique_ptr<T, GObjectUnref>;

std::string message(const ErrorHandle& error) { return error ? error->message : ""; }

// The same attributes the application uses, under a schema name of the test's own: items are
// matched by service and account alone.
const SecretSchema* testSchema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "org.mossferry.Test";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

std::string account(Key key) { return std::string(Keychain::raw(key)); }

int itemCount(Key key) {
    GError* raw = nullptr;
    GList* items = secret_password_search_sync(testSchema(), SECRET_SEARCH_ALL, nullptr, &raw, "service",
                                               "Mossferry", "account", account(key).c_str(), nullptr);
    ErrorHandle error(raw);
    EXPECT_FALSE(error) << message(error);
    int count = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
}

void storeDirectly(std::string_view bytes, Key key, const char* collection) {
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(
        secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain"), secret_value_unref);
    GError* raw = nullptr;
    bool stored = secret_password_store_binary_sync(testSchema(), collection, "test item", value.get(), nullptr, &raw,
                                                    "service", "Mossferry", "account", account(key).c_str(), nullptr);
    ErrorHandle error(raw);
    ASSERT_TRUE(stored) << message(error);
}

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override { clearAll(); }
    void TearDown() override { clearAll(); }
    static void clearAll() {
        for (Key key : Keychain::allKeys) Keychain::set(std::nullopt, key);
    }
};

TEST_F(KeychainTest, ReturnsTheStoredTextUnchanged) {
    for (const std::string& value : {std::string("  sk-ant-api03-abc  "), std::string("line\nbreak\ttab"),
                                     std::string("cl\xC3\xA9 \xE2\x9C\x93"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(value);
        Keychain::set(value, Key::anthropicAPIKey);
        EXPECT_EQ(Keychain::get(Key::anthropicAPIKey), value);
    }
}

TEST_F(KeychainTest, EmptyOrAbsentValueRemovesTheCredential) {
    for (const std::optional<std::string>& removal : {std::optional<std::string>(""), std::optional<std::string>()}) {
        Keychain::set(std::string("token"), Key::cloudflareAPIToken);
        ASSERT_EQ(Keychain::get(Key::cloudflareAPIToken), "token");
        Keychain::set(removal, Key::cloudflareAPIToken);
        EXPECT_EQ(Keychain::get(Key::cloudflareAPIToken), std::nullopt);
        EXPECT_EQ(itemCount(Key::cloudflareAPIToken), 0);
    }
    Keychain::set(std::string(), Key::cloudflareAPIToken);  // removing what is not there is fine
    EXPECT_EQ(Keychain::get(Key::cloudflareAPIToken), std::nullopt);
}

TEST_F(KeychainTest, SecondSetReplacesTheOnlyItem) {
    Keychain::set(std::string("first"), Key::resendAPIKey);
    Keychain::set(std::string("second"), Key::resendAPIKey);
    EXPECT_EQ(Keychain::get(Key::resendAPIKey), "second");
    EXPECT_EQ(itemCount(Key::resendAPIKey), 1);
}

TEST_F(KeychainTest, KeysNeverSeeEachOthersValues) {
    for (Key key : Keychain::allKeys) Keychain::set("value of " + account(key), key);
    for (Key key : Keychain::allKeys) EXPECT_EQ(Keychain::get(key), "value of " + account(key));

    Keychain::set(std::nullopt, Key::cloudflareAPIToken);
    EXPECT_EQ(Keychain::get(Key::cloudflareAPIToken), std::nullopt);
    EXPECT_EQ(Keychain::get(Key::cloudflareAccountID), "value of cloudflareAccountID");
    EXPECT_EQ(Keychain::get(Key::anthropicAPIKey), "value of anthropicAPIKey");
}

TEST_F(KeychainTest, FindsItemsByServiceAndAccountAndRejectsNonUTF8) {
    storeDirectly("from elsewhere", Key::cloudflareAccountID, SECRET_COLLECTION_DEFAULT);
    EXPECT_EQ(Keychain::get(Key::cloudflareAccountID), "from elsewhere");

    storeDirectly("\xFF\xFE not text", Key::anthropicAPIKey, SECRET_COLLECTION_DEFAULT);
    EXPECT_EQ(Keychain::get(Key::anthropicAPIKey), std::nullopt);
}

TEST(KeychainKeys, RawValuesAreTheCaseNames) {
    std::vector<std::string> raws;
    for (Key key : Keychain::allKeys) {
        raws.push_back(account(key));
        EXPECT_EQ(Keychain::keyFromRaw(Keychain::raw(key)), key);
    }
    EXPECT_EQ(raws, (std::vector<std::string>{"anthropicAPIKey", "cloudflareAPIToken", "cloudflareAccountID",
                                              "resendAPIKey"}));
    EXPECT_EQ(Keychain::keyFromRaw("CloudflareAPIToken"), std::nullopt);
    EXPECT_EQ(Keychain::keyFromRaw(""), std::nullopt);
}

TEST(KeychainErrorText, NamesTheKeyAndTheSignedStatus) {
    EXPECT_EQ(KeychainError(Key::cloudflareAPIToken, -25299).description(),
              "Couldn't save cloudflareAPIToken to the Keychain (-25299).");
    EXPECT_EQ(KeychainError(Key::resendAPIKey, 2).description(), "Couldn't save resendAPIKey to the Keychain (2).");
}

// A store into the default collection fails while it is locked. The test locks it, keeps the
// old credential in the always-unlocked session collection (so the delete step has something
// to remove), and unlocks the login keyring again through gnome-keyring's password interface
// because the usual unlock needs a prompt.
class KeychainLockedTest : public KeychainTest {
protected:
    void SetUp() override {
        KeychainTest::SetUp();
        GError* raw = nullptr;
        service_.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
        ErrorHandle error(raw);
        ASSERT_TRUE(service_) << message(error);
        keepPromptsOffScreen();
        collection_.reset(secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT,
                                                           SECRET_COLLECTION_NONE, nullptr, &raw));
        error.reset(raw);
        ASSERT_TRUE(collection_) << message(error);
    }

    void TearDown() override {
        if (collection_ && secret_collection_get_locked(collection_.get())) unlock();
        KeychainTest::TearDown();
    }

    // The locked store asks gnome-keyring for an unlock prompt; on a desktop that would open
    // a window and wait. Services started from now on in this private bus get no display.
    void keepPromptsOffScreen() {
        GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get()));
        GVariantBuilder environment;
        g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&environment, "{ss}", "DISPLAY", "");
        g_variant_builder_add(&environment, "{ss}", "WAYLAND_DISPLAY", "");
        g_variant_builder_add(&environment, "{ss}", "GDK_BACKEND", "x11");
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "UpdateActivationEnvironment",
            g_variant_new("(a{ss})", &environment), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
        ErrorHandle error(raw);
        ASSERT_TRUE(reply) << message(error);
        g_variant_unref(reply);
    }

    void lock() {
        GList* collections = g_list_append(nullptr, collection_.get());
        GError* raw = nullptr;
        gint locked = secret_service_lock_sync(service_.get(), collections, nullptr, nullptr, &raw);
        g_list_free(collections);
        ErrorHandle error(raw);
        ASSERT_EQ(locked, 1) << message(error);
        secret_collection_refresh(collection_.get());
    }

    void unlock() {
        std::unique_ptr<SecretValue, decltype(&secret_value_unref)> password(
            secret_value_new("test", -1, "text/plain"), secret_value_unref);
        GVariant* master = secret_service_encode_dbus_secret(service_.get(), password.get());
        const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection_.get()));
        GError* raw = nullptr;
        GVariant* reply = g_dbus_proxy_call_sync(
            G_DBUS_PROXY(service_.get()),
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface.UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", path, master), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
        ErrorHandle error(raw);
        ASSERT_TRUE(reply) << message(error);
        g_variant_unref(reply);
        secret_collection_refresh(collection_.get());
    }

    ObjectHandle<SecretService> service_;
    ObjectHandle<SecretCollection> collection_;
};

TEST_F(KeychainLockedTest, FailedStoreThrowsAndLeavesTheKeyEmpty) {
    storeDirectly("old token", Key::cloudflareAPIToken, SECRET_COLLECTION_SESSION);
    ASSERT_EQ(Keychain::get(Key::cloudflareAPIToken), "old token");
    lock();

    try {
        Keychain::set(std::string("new secret token"), Key::cloudflareAPIToken);
        FAIL() << "storing into a locked keyring succeeded";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.status, SECRET_ERROR_IS_LOCKED);
        EXPECT_EQ(error.description(), "Couldn't save cloudflareAPIToken to the Keychain (" +
                                           std::to_string(SECRET_ERROR_IS_LOCKED) + ").");
        EXPECT_EQ(error.description().find("new secret token"), std::string::npos);
    }

    // Unlocked again, nothing is left: the old item was deleted before the store failed.
    unlock();
    EXPECT_EQ(Keychain::get(Key::cloudflareAPIToken), std::nullopt);
    EXPECT_EQ(itemCount(Key::cloudflareAPIToken), 0);

    Keychain::set(std::string("works again"), Key::cloudflareAPIToken);
    EXPECT_EQ(Keychain::get(Key::cloudflareAPIToken), "works again");
}

}  // namespace
}  // namespace mossferry
