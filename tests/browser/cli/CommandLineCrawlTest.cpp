// The `mossferry crawl` command as a user runs it: the built tool, real Chromium, and a small
// site on 127.0.0.1 (the production tool maps no host names, so the site is addressed by IP).

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "app/model/AppModel.h"
#include "core/project/ProjectStore.h"
#include "platform/RunLoop.h"
#include "fakes/LoopbackServer.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

// Runs the built binary as a child process against a loopback site and judges it by exit status,
// standard error and the files it leaves on disk. Each test starts a server, creates a project
// through the tool's own `new` command, then runs `crawl` with the returned id. The runs share
// nothing but a temporary data folder, so what one process saved is read back by the next or by
// the test itself. Success, a failing site, an interrupt and an unknown id are told apart by
// statuses 0, 1, 130 and 2.
std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html lang=\"en\"><head><title>" + title + "</title></head><body>" +
           body + "</body></html>";
}

/// A home page linking to `pages` further pages, each with a little text; the home page
/// shows one image.
void serveSite(httplib::Server& server, int pages) {
    // `pages` is captured by value because the handler runs after serveSite has returned.
    server.Get("/", [pages](const httplib::Request&, httplib::Response& res) {
        std::string links = "<header><nav>";
        for (int i = 1; i <= pages; ++i)
            links += "<a href=\"/page-" + std::to_string(i) + "\">Page " + std::to_string(i) + "</a>";
        links += "</nav></header><main><h1>Welcome</h1><p>Fresh bread daily.</p>"
                 "<img src=\"/images/loaf.png\" alt=\"A loaf\"></main>";
        res.set_content(page("Home", links), "text/html");
    });
    // Answers for any number, so only the links on the home page bound what a crawl finds.
    server.Get(R"(/page-(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(page("Page " + req.matches[1].str(),
                             "<h1>Page " + req.matches[1].str() + "</h1><p>Some text.</p>"),
                        "text/html");
    });
    server.Get("/images/loaf.png", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(test::onePixelPNG(), "image/png");
    });
}

class CommandLineCrawlTest : public ::testing::Test {
protected:
    test::TempDir data;
    std::map<std::string, std::string> env() const {
        // Both variables point into the temporary folder, which keeps the user's real projects out
        // of the test.
        return {{"XDG_DATA_HOME", data.path().string()}, {"HOME", data.path().string()}};
    }
    std::string createProject(const std::string& address, int pages) {
        auto result = test::runProcess(
            MOSSFERRY_BINARY, {"new", address, "--pages", std::to_string(pages), "--i-own-this-site"},
            env());
        // An ASSERT can't be used in a function that returns a value, so a failure here is
        // recorded and the test goes on.
        EXPECT_EQ(result.status, 0) << result.err;
        // The id is the first line of output; with no newline, the whole output is returned.
        return result.out.substr(0, result.out.find('\n'));
    }
    std::vector<Project> projects() const {
        return ProjectStore(data.path() / "Mossferry" / "Projects").loadAll();
    }
};

TEST_F(CommandLineCrawlTest, CrawlsTheSiteAndMovesOn) {
    LoopbackServer site([](httplib::Server& server) { serveSite(server, 2); });
    std::string id = createProject(site.baseURL(), 10);

    auto result = test::runProcess(MOSSFERRY_BINARY, {"crawl", id.substr(0, 8)}, env());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("] Crawling site\n"), std::string::npos) << result.err;
    // The home page and its two links make 3, well under the project's limit of 10.
    EXPECT_NE(result.err.find("] Captured 3 pages\n"), std::string::npos) << result.err;

    auto stored = projects();
    ASSERT_EQ(stored.size(), 1u);
    const Project& project = stored[0];
    ASSERT_EQ(project.captures.size(), 3u);
    EXPECT_EQ(project.captures[0].path, "/");
    EXPECT_EQ(project.captures[1].path, "/page-1");
    EXPECT_EQ(project.captures[0].screenshotFiles, std::vector<std::string>{"index-0.jpg"});
    auto root = data.path() / "Mossferry" / "Projects" / id;
    EXPECT_TRUE(std::filesystem::exists(root / "captures" / "page-2-0.jpg"));
    ASSERT_EQ(project.assetMap.size(), 1u);
    // The mapped value's first character is dropped: appending a path that starts with a slash
    // would replace `root` instead of extending it.
    EXPECT_TRUE(std::filesystem::exists(root / "site" / project.assetMap.begin()->second.substr(1)));
    EXPECT_TRUE(project.failedAssets.empty());
}

TEST_F(CommandLineCrawlTest, AFailedCrawlsErrorStaysInTheProjectsLogForTheDesktop) {
    LoopbackServer site([](httplib::Server& server) {
        server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_content(page("Down", "<p>Down for maintenance.</p>"), "text/html");
        });
    });
    std::string id = createProject(site.baseURL(), 5);
    auto result = test::runProcess(MOSSFERRY_BINARY, {"crawl", id}, env());
    ASSERT_EQ(result.status, 1) << result.err;
    const auto error = result.err.find("] Error: ");
    ASSERT_NE(error, std::string::npos) << result.err;
    // Cuts out the whole log line, starting nine characters before the bracket. With the bracket
    // at 59 and the newline at 100, it takes 50 characters from position 50.
    const std::string errorLine = result.err.substr(error - 9, result.err.find('\n', error) - (error - 9));

    // The desktop, opened afterwards, shows the crawl's lines in the project's log.
    RunLoop loop;
    AppModel model(loop, {.openStore = [&] { return ProjectStore(data.path() / "Mossferry" / "Projects"); },
                          .readCredential = [](Keychain::Key) { return std::optional<std::string>(); }});
    ASSERT_EQ(model.projects().size(), 1u);
    const auto& lines = model.logOf(model.projects()[0].id);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().ends_with("] Crawling site")) << lines.front();
    EXPECT_EQ(lines.back(), errorLine);
    EXPECT_TRUE(model.appLog().empty());
}

TEST_F(CommandLineCrawlTest, CtrlCCancelsAndSavesNothing) {
    LoopbackServer site([](httplib::Server& server) { serveSite(server, 30); });
    std::string id = createProject(site.baseURL(), 30);

    // Started without waiting for its end, so that a signal can reach it mid-crawl.
    test::ChildProcess crawl(MOSSFERRY_BINARY, {"crawl", id}, env());
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // Waits until a linked page is being captured, so the interrupt lands with work already done
    // that must not be saved.
    while (crawl.err().find("Capturing /page-") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    crawl.signal(SIGINT);
    // 130 is 128 plus SIGINT's number, 2, the shell's convention for an interrupted command.
    EXPECT_EQ(crawl.wait(), 130) << crawl.err();
    EXPECT_NE(crawl.err().find("] Cancelled\n"), std::string::npos) << crawl.err();
    // The project itself survives the cancelled crawl.
    ASSERT_EQ(projects().size(), 1u);
    EXPECT_TRUE(projects()[0].captures.empty());
}

TEST_F(CommandLineCrawlTest, UnknownProjectIsBadUsage) {
    auto result = test::runProcess(MOSSFERRY_BINARY, {"crawl", "0000"}, env());
    EXPECT_EQ(result.status, 2);
}

}  // namespace
}  // namespace mossferry
