// The settings window's save against the real Secret Service (run in the keychain label's
// private D-Bus session), and its order and first-failure stop against a recording writer.
#include "desktop/SettingsForm.h"

#include <gtest/gtest.h>

#include <QVariant>
#include <vector>

namespace mossferry {
namespace {

using Key = Keychain::Key;

class SettingsFormTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (Key key : Keychain::allKeys) Keychain::set(std::nullopt, key);
    }
};

TEST_F(SettingsFormTest, ReadsTheKeychainAndAnEmptyFieldRemovesItsCredential) {
    Keychain::set("sk-ant-old", Key::anthropicAPIKey);
    Keychain::set("re_old", Key::resendAPIKey);
    SettingsForm form;
    EXPECT_EQ(form.property("anthropic").toString(), "sk-ant-old");
    EXPECT_EQ(form.property("resend").toString(), "re_old");
    EXPECT_EQ(form.property("cfAccount").toString(), "");

    form.setProperty("anthropic", "  sk-ant-new\n");
    form.setProperty("cfAccount", "account-1");
    form.setProperty("cfToken", "token-1");
    form.setProperty("resend", "   ");
    form.save();

    EXPECT_EQ(form.status(), "Saved to Keychain");
    EXPECT_EQ(Keychain::get(Key::anthropicAPIKey), "sk-ant-new");
    EXPECT_EQ(Keychain::get(Key::cloudflareAccountID), "account-1");
    EXPECT_EQ(Keychain::get(Key::cloudflareAPIToken), "token-1");
    EXPECT_EQ(Keychain::get(Key::resendAPIKey), std::nullopt);
    // The fields keep what was typed.
    EXPECT_EQ(form.property("anthropic").toString(), "  sk-ant-new\n");
}

TEST_F(SettingsFormTest, SavesInOrderAndStopsAtTheFirstFailure) {
    std::vector<std::pair<Key, std::string>> writes;
    auto read = [](Key) { return std::optional<std::string>(); };
    auto write = [&](const std::optional<std::string>& value, Key key) {
        writes.emplace_back(key, value.value_or("<none>"));
        if (key == Key::cloudflareAPIToken) throw KeychainError(key, -128);
    };
    SettingsForm form(read, write);
    form.setProperty("anthropic", "a ");
    form.setProperty("cfAccount", " b");
    form.setProperty("cfToken", "c");
    form.setProperty("resend", "d");
    form.save();

    const std::vector<std::pair<Key, std::string>> expected = {
        {Key::anthropicAPIKey, "a"}, {Key::cloudflareAccountID, "b"}, {Key::cloudflareAPIToken, "c"}};
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(form.status().toStdString(), KeychainError(Key::cloudflareAPIToken, -128).description());
    EXPECT_NE(form.status(), "Saved to Keychain");
}

TEST(SettingsFormKeyringTest, AnUnreachableKeyringIsShownAsSuchWhenReadAndWhenSaved) {
    const KeyringUnavailableError unreachable(KeyringUnavailableError::Kind::notRunning, "Could not connect");
    bool reachable = false;
    auto read = [&](Key key) -> std::optional<std::string> {
        if (!reachable) throw unreachable;
        return "stored-" + std::string(Keychain::raw(key));
    };
    auto write = [&](const std::optional<std::string>&, Key) {
        if (!reachable) throw unreachable;
    };
    SettingsForm form(read, write);
    EXPECT_EQ(form.property("keyringProblem").toString().toStdString(), unreachable.description());
    EXPECT_EQ(form.property("anthropic").toString(), "");

    form.setProperty("anthropic", "sk-ant-typed");
    form.save();
    EXPECT_EQ(form.property("keyringProblem").toString().toStdString(), unreachable.description());
    EXPECT_EQ(form.status().toStdString(), unreachable.description());

    // Once the keyring answers, saving clears the problem.
    reachable = true;
    form.save();
    EXPECT_EQ(form.status(), "Saved to Keychain");
    EXPECT_EQ(form.property("keyringProblem").toString(), "");
    EXPECT_EQ(SettingsForm(read, write).property("anthropic").toString(), "stored-anthropicAPIKey");
}

}  // namespace
}  // namespace mossferry
