// The audit job in real headless Chromium: originals on a loopback site, the rebuilt pages
// from the site folder through the preview server; figures, screens and the summary saved
// with the project, and a cancelled audit keeping what it measured.

#include "app/flows/AuditFlow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/model/AppModel.h"
#include "core/project/ProjectStore.h"
#include "fakes/LoopbackServer.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves both sides: the site's handlers and addPage wrap their bodies in this same shell, so an
// original and its rebuilt page differ only in title and body. The title and body go in unescaped.
std::string document(std::string_view title, std::string_view body) {
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
           std::string(title) + "</title></head><body><main><h1>" + std::string(title) + "</h1>" +
           std::string(body) + "</main></body></html>";
}

/// Text that does not compress: a page that weighs what it says, gzip or not.
std::string noise(std::size_t length) {
    std::string text;
    // A fixed start value gives the same text on every run, and unsigned overflow simply wraps.
    // The first step yields 3554416254, whose upper 16 bits are 54236, a multiple of 26, so the
    // text begins with 'a'. Only letters come out, so it can stand in HTML as it is.
    for (unsigned value = 12345; text.size() < length;) {
        value = value * 1103515245 + 12345;
        text += static_cast<char>('a' + (value >> 16) % 26);
    }
    return text;
}

std::string picture(std::string_view source) {
    return "<img src=\"" + std::string(source) + "\" alt=\"Bread\" width=\"300\" height=\"200\">";
}

/// The original site: a heavy home page, a light gallery, a contact page whose field has no
/// label, and a page that never answers until released.
class OriginalSite {
public:
    // The handlers capture `this` while `server_` is still being constructed; that works because
    // the mutex, condition and flag are declared before it and already exist.
    OriginalSite()
        : server_([this](httplib::Server& server) {
              LoopbackServer::prepareForBrowser(server);
              const auto html = [&server](const std::string& path, std::string body) {
                  // The handler keeps its own copy of `body`, since it answers requests long after
                  // this set-up function has returned.
                  server.Get(path, [body](const httplib::Request&, httplib::Response& res) {
                      res.set_content(body, "text/html");
                  });
              };
              html("/", document("Home", picture("/big.png")));
              html("/gallery", document("Gallery", picture("/small.png")));
              html("/contact", document("Contact", "<form><input type=\"email\" name=\"email\"></form><p>" +
                                                       noise(3000) + "</p>"));
              // Zero bytes after the end of the PNG add weight without changing the picture: about
              // 400 kB on the wire for one pixel.
              const std::string big = test::onePixelPNG() + std::string(400000, '\0');
              server.Get("/big.png", [big](const httplib::Request&, httplib::Response& res) {
                  res.set_content(big, "image/png");
              });
              server.Get("/small.png", [](const httplib::Request&, httplib::Response& res) {
                  res.set_content(test::onePixelPNG(), "image/png");
              });
              server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
                  std::unique_lock lock(mutex_);
                  // Waiting gives up the mutex, so release() can take it. The page is sent whether
                  // the flag was set or the 60 seconds ran out; once released, later requests are
                  // answered at once.
                  released_.wait_for(lock, 60s, [&] { return release_; });
                  res.set_content(document("Slow", ""), "text/html");
              });
          }) {}
    // Runs before the members are destroyed, so a handler still held in /slow wakes and the server
    // need not wait out its 60 seconds to stop.
    ~OriginalSite() { release(); }
    void release() {
        {
            // Setting the flag under the mutex keeps a handler from missing the notification
            // between testing the flag and going to sleep.
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }
    int port() const { return server_.port(); }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    LoopbackServer server_;  // last: stops before the state its handlers use
};

// A test calls addPage for its pages, then start, which stores the project and builds the model,
// then audit, and reads the outcome with saved. Changes to `project` after start do not reach the
// stored document.
class AuditFlowTest : public testing::Test {
protected:
    test::TempDir dir;
    OriginalSite original;
    RunLoop loop;
    // Declared after the folder, the site and the loop, so it is destroyed before them.
    std::unique_ptr<AppModel> model;
    Project project = Project::fromSourceURL(test::url("http://orig.example/"));

    // Must name the same folder as `openStore` in start(), or the test and the model would work on
    // different projects.
    ProjectStore store() const { return ProjectStore(dir.path() / "Projects"); }

    /// A captured page with its rebuilt page, written into the site folder at `file`.
    void addPage(const std::string& path, const std::string& file, const std::string& rebuiltBody) {
        project.captures.push_back(test::pageCapture("http://orig.example" + path, path));
        project.captures.back().title = path;
        // The same body goes into the project and into the file below: the staleness check hashes
        // the former, the browser loads the latter.
        project.builtPages[path] = BuiltPage{path, path, "", rebuiltBody, "", "", ""};
        const fs::path target = store().siteDirectory(project.id) / file;
        fs::create_directories(target.parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // anything reads it.
        std::ofstream(target) << document(path, rebuiltBody);
    }

    void start() {
        const fs::path assets = store().siteDirectory(project.id) / "assets";
        fs::create_directories(assets);
        std::ofstream(assets / "bread.png", std::ios::binary) << test::onePixelPNG();
        std::ofstream(assets / "large.png", std::ios::binary) << test::onePixelPNG() + std::string(900000, '\0');
        store().save(project);
        AppModel::Options options{
            .openStore = [root = dir.path() / "Projects"] { return ProjectStore(root); },
            .fallbackRoot = dir.path() / "Fallback",
        };
        options.browser.hostResolverRules = "MAP orig.example 127.0.0.1:" + std::to_string(original.port()) +
                                            ", MAP * ^NOTFOUND, EXCLUDE 127.0.0.1";
        options.watchProjects = false;
        model = std::make_unique<AppModel>(loop, std::move(options));
    }

    void audit(int views, const std::function<bool()>& cancelWhen = {}) {
        model->runJob(AuditFlow(project.id, {.views = views, .timing = {}}).job());
        const auto deadline = std::chrono::steady_clock::now() + 240s;
        bool cancelled = false;
        // The condition is polled between closures and waits. It cancels at most once, and the
        // loop then keeps running until the job has really ended or the deadline passes.
        loop.runUntil([&] {
            if (cancelWhen && !cancelled && cancelWhen()) {
                model->cancelJob();
                cancelled = true;
            }
            return !model->isJobRunning() || std::chrono::steady_clock::now() > deadline;
        }, 5ms);
        // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
        ASSERT_FALSE(model->isJobRunning()) << "the audit did not end";
    }

    bool logged(std::string_view text) const {
        return std::any_of(model->log().begin(), model->log().end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::string logText() const {
        std::string text;
        for (const auto& line : model->log()) text += line + "\n";
        return text;
    }
    // Reads the project back from disk, not from the model, so the tests check what was really
    // saved.
    Project saved() const {
        for (auto& p : store().loadAll())
            if (p.id == project.id) return p;
        throw std::runtime_error("the project is gone");
    }
    // `path` must be one of the project's captures, as the search result is dereferenced
    // unchecked. The reference points into `p`, which has to outlive it.
    static const PageCapture& capture(const Project& p, const std::string& path) {
        return *std::find_if(p.captures.begin(), p.captures.end(), [&](const PageCapture& c) { return c.path == path; });
    }
};

TEST_F(AuditFlowTest, MeasuresEveryRebuiltPageOnBothSidesAndSavesTheFigures) {
    addPage("/", "index.html", picture("/assets/bread.png"));
    // Heavier than its original, and with a style sheet from elsewhere.
    addPage("/gallery", "gallery.html",
            picture("/assets/large.png") + "<link rel=\"stylesheet\" href=\"http://cdn.outside.example/a.css\">");
    addPage("/contact", "contact.html", "<form><label for=\"e\">Email</label><input id=\"e\" type=\"email\"></form>");
    project.captures.push_back(test::pageCapture("http://orig.example/notes", "/notes"));  // not rebuilt
    start();
    audit(3);
    ASSERT_EQ(model->lastJob(project.id)->outcome, JobOutcome::done()) << model->lastJob(project.id)->outcome.description;

    const Project p = saved();
    EXPECT_FALSE(capture(p, "/notes").audit);
    // Asserted first because the lines below dereference these optionals.
    for (const std::string path : {"/", "/gallery", "/contact"})
        ASSERT_TRUE(capture(p, path).audit) << path << "\n" << logText();
    const auto& home = *capture(p, "/").audit;
    const auto& gallery = *capture(p, "/gallery").audit;
    const auto& contact = *capture(p, "/contact").audit;
    // The margins sit below the padding: 300000 of the 400000 extra bytes here, 800000 of 900000
    // for the gallery.
    EXPECT_GT(home.phone.original.totalBytes(), home.phone.rebuilt.totalBytes() + 300000);
    EXPECT_LT(gallery.phone.original.totalBytes() + 800000, gallery.phone.rebuilt.totalBytes());
    // The style sheet's host does not resolve, yet the attempt still counts as an outside request.
    EXPECT_EQ(gallery.phone.rebuilt.outsideRequests, std::vector<std::string>{"http://cdn.outside.example/a.css"});
    EXPECT_TRUE(gallery.phone.original.outsideRequests.empty());
    const auto hasLabelRule = [](const LoadMeasurement& load) {
        return std::any_of(load.findings.begin(), load.findings.end(),
                           [](const AccessibilityFinding& f) { return f.rule == "label"; });
    };
    EXPECT_TRUE(hasLabelRule(contact.desktop.original));
    EXPECT_FALSE(hasLabelRule(contact.desktop.rebuilt));
    for (const std::string path : {"/", "/gallery", "/contact"}) {
        const auto* audit = &*capture(p, path).audit;
        // Not stale means the audit belongs to exactly the capture and rebuilt page that were
        // saved with it.
        EXPECT_FALSE(audit->isStale(capture(p, path).contentHash(), p.builtPages.at(path).contentHash()));
        for (const auto* viewport : {&audit->phone, &audit->desktop}) {
            EXPECT_TRUE(viewport->likeness.has_value());
            for (const auto* side : {&viewport->original, &viewport->rebuilt}) {
                // An empty name joined to the folder would give the folder itself, which exists,
                // so the next check would pass for nothing.
                ASSERT_FALSE(side->screenFile.empty());
                EXPECT_TRUE(fs::exists(store().capturesDirectory(project.id) / side->screenFile)) << side->screenFile;
            }
        }
    }
    EXPECT_TRUE(logged("Audited /gallery: phone "));
    EXPECT_TRUE(logged("1 broken reference"));
    // Home lost its padded picture and contact its 3000 letters of noise, so the gallery alone may
    // be listed.
    EXPECT_TRUE(logged("; 1 page is heavier than before: /gallery.")) << logText();
}

TEST_F(AuditFlowTest, CancelledAuditKeepsThePagesItMeasured) {
    addPage("/", "index.html", picture("/assets/bread.png"));
    addPage("/slow", "slow.html", "<p>Slow</p>");
    start();
    // With one view, /slow is still held by the server when the home page's line appears. The
    // colon keeps "/" from matching another path's line.
    audit(1, [&] { return logged("Audited /:"); });
    EXPECT_EQ(model->lastJob(project.id)->outcome, JobOutcome::cancelled());
    const Project p = saved();
    EXPECT_TRUE(capture(p, "/").audit.has_value());
    EXPECT_FALSE(capture(p, "/slow").audit.has_value());
}

}  // namespace
}  // namespace mossferry
