// A keyring that cannot be reached is its own error, never "nothing stored": the tool runs
// with no D-Bus session at all, and in a private session bus that has no Secret Service on it
// (a bus daemon without service files, so that nothing can be started to answer).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/project/ProjectStore.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

const std::string notRunning = "The desktop keyring (Secret Service) isn't running, so Mossferry can't read or store "
                               "credentials: ";

/// A session bus of its own, with no service that can be started on it.
class BareSessionBus {
public:
    BareSessionBus() {
        test::writeFile(dir_.path() / "bus.conf",
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>session</type><listen>unix:dir=" + dir_.path().string() +
                            "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                            "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
        daemon_.emplace("/usr/bin/dbus-daemon",
                        std::vector<std::string>{"--config-file=" + (dir_.path() / "bus.conf").string(), "--nofork",
                                                 "--print-address=1"});
        // The address is printed once the bus listens.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (daemon_->out().find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline &&
               !daemon_->hasEnded())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string out = daemon_->out();
        address_ = out.substr(0, out.find('\n'));
    }
    const std::string& address() const { return address_; }
    std::string log() const { return daemon_->err(); }

private:
    test::TempDir dir_;
    std::optional<test::ChildProcess> daemon_;  // killed when the bus goes
    std::string address_;
};

class UnreachableKeyringTest : public ::testing::Test {
protected:
    test::TempDir data;

    test::ProcessResult mossferry(const std::vector<std::string>& args, const std::string& bus,
                                  const std::string& input = "") {
        return test::runProcess(MOSSFERRY_BINARY, args,
                                {{"XDG_DATA_HOME", data.path().string()},
                                 {"HOME", data.path().string()},
                                 {"DBUS_SESSION_BUS_ADDRESS", bus},
                                 {"DISPLAY", ""}},
                                input);
    }

    /// Every command that reads or writes a credential says why the keyring cannot be used,
    /// exits 1, and claims nothing about what is stored.
    void expectKeyringErrors(const std::string& bus) {
        auto status = mossferry({"credentials", "status"}, bus);
        EXPECT_EQ(status.status, 1) << status.err;
        EXPECT_NE(status.err.find(notRunning), std::string::npos) << status.err;
        EXPECT_EQ(status.out.find("not stored"), std::string::npos) << status.out;

        auto set = mossferry({"credentials", "set", "anthropicAPIKey"}, bus, "sk-ant-test\n");
        EXPECT_EQ(set.status, 1) << set.err;
        EXPECT_NE(set.err.find(notRunning), std::string::npos) << set.err;
        EXPECT_EQ(set.err.find("to the Keychain ("), std::string::npos) << set.err;

        // A flow that needs the Anthropic key says so too, instead of asking for a key.
        ProjectStore store(data.path() / "Mossferry" / "Projects");
        Project project = Project::fromSourceURL(test::url("https://example.com/"));
        project.captures.push_back(test::pageCapture("https://example.com/", "/"));
        store.save(project);
        auto estimate = mossferry({"estimate", project.id.string()}, bus);
        EXPECT_EQ(estimate.status, 1) << estimate.err;
        EXPECT_NE(estimate.err.find("Error: " + notRunning), std::string::npos) << estimate.err;
        EXPECT_EQ(estimate.err.find("No Anthropic API key"), std::string::npos) << estimate.err;
    }
};

TEST_F(UnreachableKeyringTest, NoSessionBusIsAnErrorThatSaysSo) {
    expectKeyringErrors("unix:path=" + (data.path() / "no-bus-here").string());
}

TEST_F(UnreachableKeyringTest, ASessionBusWithoutASecretServiceIsAnErrorThatSaysSo) {
    BareSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.log();
    expectKeyringErrors(bus.address());
}

}  // namespace
}  // namespace mossferry
