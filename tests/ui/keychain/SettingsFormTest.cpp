// The settings window's save against the real Secret Service (run in the keychain label's
// private D-Bus session), and its order and first-failure stop against a recording writer.
#include "desktop/SettingsForm.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QVariant>
#include <future>
#include <thread>
#include <vector>

namespace mossferry {
namespace {

using Key = Keychain::Key;

/// Waits for the form's reads and writes of the keychain to come back; a wide margin over
/// what a keyring takes to answer.
::testing::AssertionResult settled(const SettingsForm& form) {
    if (QTest::qWaitFor([&] { return !form.busy(); }, 30000)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the keychain did not answer";
}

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
    ASSERT_TRUE(settled(form));
    EXPECT_EQ(form.property("anthropic").toString(), "sk-ant-old");
    EXPECT_EQ(form.property("resend").toString(), "re_old");
    EXPECT_EQ(form.property("cfAccount").toString(), "");

    form.setProperty("anthropic", "  sk-ant-new\n");
    form.setProperty("cfAccount", "account-1");
    form.setProperty("cfToken", "token-1");
    form.setProperty("resend", "   ");
    form.save();
    ASSERT_TRUE(settled(form));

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
    ASSERT_TRUE(settled(form));
    form.setProperty("anthropic", "a ");
    form.setProperty("cfAccount", " b");
    form.setProperty("cfToken", "c");
    form.setProperty("resend", "d");
    form.save();
    ASSERT_TRUE(settled(form));

    const std::vector<std::pair<Key, std::string>> expected = {
        {Key::anthropicAPIKey, "a"}, {Key::cloudflareAccountID, "b"}, {Key::cloudflareAPIToken, "c"}};
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(form.status().toStdString(), KeychainError(Key::cloudflareAPIToken, -128).description());
    EXPECT_NE(form.status(), "Saved to Keychain");
}

TEST(SettingsFormThreadTest, TheKeychainIsReadOffTheFormsThreadAndWhatWasTypedMeanwhileStays) {
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    std::vector<std::thread::id> readers;
    auto read = [&, answered](Key key) -> std::optional<std::string> {
        readers.push_back(std::this_thread::get_id());
        answered.wait();  // a keyring that takes its time, as when it asks to be unlocked
        return "stored-" + std::string(Keychain::raw(key));
    };
    SettingsForm form(read, [](const std::optional<std::string>&, Key) {});
    EXPECT_TRUE(form.busy());
    form.setProperty("cfToken", "typed meanwhile");
    answer.set_value();
    ASSERT_TRUE(settled(form));

    EXPECT_EQ(form.property("anthropic").toString(), "stored-anthropicAPIKey");
    EXPECT_EQ(form.property("cfToken").toString(), "typed meanwhile");
    ASSERT_EQ(readers.size(), 4u);
    for (const auto& reader : readers) EXPECT_NE(reader, std::this_thread::get_id());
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
    ASSERT_TRUE(settled(form));
    EXPECT_EQ(form.property("keyringProblem").toString().toStdString(), unreachable.description());
    EXPECT_EQ(form.property("anthropic").toString(), "");

    form.setProperty("anthropic", "sk-ant-typed");
    form.save();
    ASSERT_TRUE(settled(form));
    EXPECT_EQ(form.property("keyringProblem").toString().toStdString(), unreachable.description());
    EXPECT_EQ(form.status().toStdString(), unreachable.description());

    // Once the keyring answers, saving clears the problem.
    reachable = true;
    form.save();
    ASSERT_TRUE(settled(form));
    EXPECT_EQ(form.status(), "Saved to Keychain");
    EXPECT_EQ(form.property("keyringProblem").toString(), "");
    SettingsForm reread(read, write);
    ASSERT_TRUE(settled(reread));
    EXPECT_EQ(reread.property("anthropic").toString(), "stored-anthropicAPIKey");
}

}  // namespace
}  // namespace mossferry
