// Two `mossferry` processes on one project: while a crawl holds it, a change or a second crawl
// is refused at once naming the crawl, never taken and then lost; once the crawl is gone, even
// killed, the change goes through.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "core/project/ProjectStore.h"
#include "fakes/LoopbackServer.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

/// A site whose home page does not answer until released: a crawl of it holds its project
/// while it waits there, before it starts a browser.
class StalledSite {
public:
    StalledSite()
        : server_([this](httplib::Server& server) {
              server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
                  reached_ = true;
                  for (int i = 0; i < 3000 && !released_; ++i) std::this_thread::sleep_for(10ms);
                  res.set_content("<html><body>Hello</body></html>", "text/html");
              });
          }) {}
    ~StalledSite() { released_ = true; }
    std::string baseURL() const { return server_.baseURL(); }
    bool reached() const { return reached_; }

private:
    std::atomic<bool> reached_{false}, released_{false};
    LoopbackServer server_;  // last: stops before the flags go
};

class CommandLineLockTest : public ::testing::Test {
protected:
    test::TempDir data;
    StalledSite site;

    std::map<std::string, std::string> env() const {
        return {{"XDG_DATA_HOME", data.path().string()}, {"HOME", data.path().string()}};
    }
    test::ProcessResult mossferry(const std::vector<std::string>& args) {
        return test::runProcess(MOSSFERRY_BINARY, args, env());
    }
    Project stored() const { return ProjectStore(data.path() / "Mossferry" / "Projects").loadAll().at(0); }

    /// A crawl of a new project, waiting at the home page; the project's id.
    std::string startCrawl(std::optional<test::ChildProcess>& crawl) {
        auto created = mossferry({"new", site.baseURL(), "--i-own-this-site"});
        EXPECT_EQ(created.status, 0) << created.err;
        const std::string id = created.out.substr(0, created.out.find('\n'));
        crawl.emplace(MOSSFERRY_BINARY, std::vector<std::string>{"crawl", id}, env());
        for (int i = 0; i < 3000 && !site.reached() && !crawl->hasEnded(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(site.reached()) << crawl->err();
        return id;
    }
};

TEST_F(CommandLineLockTest, WhileACrawlRunsAChangeAndASecondCrawlAreRefusedNamingIt) {
    std::optional<test::ChildProcess> crawl;
    const std::string id = startCrawl(crawl);
    const std::string busy = "The project is busy: a crawl is running in another Mossferry (process " +
                             std::to_string(crawl->pid()) + ").";
    const Project before = stored();

    const auto set = mossferry({"set", id, "--name", "concurrent-name", "--contact-to", "me@example.com"});
    EXPECT_EQ(set.status, 1);
    EXPECT_NE(set.err.find(busy), std::string::npos) << set.err;
    EXPECT_EQ(set.out.find("Saved"), std::string::npos) << "never claims a save it did not make";

    const auto second = mossferry({"crawl", id});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("Error: " + busy + "\n"), std::string::npos) << second.err;

    const auto removal = mossferry({"delete", id});
    EXPECT_EQ(removal.status, 1);
    EXPECT_NE(removal.err.find(busy), std::string::npos) << removal.err;
    EXPECT_EQ(stored(), before);
    EXPECT_FALSE(crawl->hasEnded()) << "the running crawl carries on: " << crawl->err();
}

TEST_F(CommandLineLockTest, OnceTheCrawlIsStoppedOrKilledTheChangeIsSavedAndKept) {
    for (int signal : {SIGINT, SIGKILL}) {
        std::optional<test::ChildProcess> crawl;
        const std::string id = startCrawl(crawl);
        crawl->signal(signal);
        EXPECT_EQ(crawl->wait(), signal == SIGINT ? 130 : 128 + SIGKILL) << crawl->err();

        const auto set = mossferry({"set", id, "--name", "concurrent-name", "--contact-to", "me@example.com"});
        ASSERT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(stored().pagesProjectName, "concurrent-name");
        EXPECT_EQ(stored().contactTo, "me@example.com");
        ASSERT_EQ(mossferry({"delete", id}).status, 0);
    }
}

}  // namespace
}  // namespace mossferry
