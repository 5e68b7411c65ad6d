/*
 * Runs the built program as a child process to set, list and remove a credential, then reads the
 * Keychain from the test process, so a value stored by one process is checked from another.
 */
#include <gtest/gtest.h>

#include "core/project/Keychain.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

test::ProcessResult mossferry(const std::vector<std::string>& args, const std::string& input = "") {
    return test::runProcess(MOSSFERRY_BINARY, args, {}, input);
}

TEST(CommandLineCredentials, SetTrimsStatusNeverShowsValuesAndEmptyRemoves) {
    const std::string secret = "sk-marker-4711";
    auto set = mossferry({"credentials", "set", "anthropicAPIKey"}, "  " + secret + " \n");
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(Keychain::get(Keychain::Key::anthropicAPIKey), secret);

    auto status = mossferry({"credentials", "status"});
    ASSERT_EQ(status.status, 0);
    EXPECT_NE(status.out.find("anthropicAPIKey: stored"), std::string::npos);
    EXPECT_NE(status.out.find("resendAPIKey: not stored"), std::string::npos);
    // Error output is searched too, since a message could repeat the value.
    for (const auto& text : {set.out, set.err, status.out, status.err})
        EXPECT_EQ(text.find(secret), std::string::npos);

    // A bare newline is empty once trimmed, which removes the entry and leaves nothing stored
    // after the test.
    ASSERT_EQ(mossferry({"credentials", "set", "anthropicAPIKey"}, "\n").status, 0);
    EXPECT_FALSE(Keychain::get(Keychain::Key::anthropicAPIKey));
}

TEST(CommandLineCredentials, UnknownKeyIsBadUsage) {
    // Differs from the valid name only in its capital A, so names must match case exactly.
    auto result = mossferry({"credentials", "set", "AnthropicAPIKey"}, "x");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("Usage: mossferry"), std::string::npos);
}

}  // namespace
}  // namespace mossferry
