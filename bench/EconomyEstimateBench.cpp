// The estimate of each fixture site in both ways of rebuilding: crawls it in headless
// Chromium from its loopback server, then counts its requests with the fake Anthropic API's
// token counts (about a token per four bytes of the request, images included as Base64),
// and prints the two lines the front ends show.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/flows/CrawlFlow.h"
#include "app/flows/EstimateFlow.h"
#include "app/model/AppModel.h"
#include "core/net/URLNormalizer.h"
#include "core/rebuild/EstimateLines.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/FixtureSite.h"
#include "fakes/RecordingSleeper.h"
#include "platform/RunLoop.h"

namespace fs = std::filesystem;
using namespace mossferry;
using namespace std::chrono_literals;

namespace {

bool runToEnd(RunLoop& loop, AppModel& model, Job job) {
    if (!model.runJob(std::move(job))) return false;
    loop.runUntil([&] { return !model.isJobRunning(); });
    return !model.errorMessage();
}

int estimateOf(FixtureSite::Kind kind, const char* name, const fs::path& root) {
    FixtureSite site(kind);
    FakeAnthropicAPI claude;
    RunLoop loop;
    AppModel::Options options;
    options.openStore = [root] { return ProjectStore(root / "Projects"); };
    options.fallbackRoot = root / "Fallback";
    URLSessionTransport::Options transport;
    transport.resolve = site.transportResolve();
    options.transport = std::make_shared<URLSessionTransport>(transport);
    options.browser.hostResolverRules = site.hostResolverRules();
    options.readCredential = [key = claude.apiKey()](Keychain::Key) { return std::optional(key); };
    options.anthropicBaseURL = claude.baseURL();
    options.retrySleeper = std::make_shared<RecordingSleeper>();
    AppModel model(loop, std::move(options));
    model.createProject(*URLNormalizer::normalize(site.siteURL()), 50);
    const UUID id = *model.selectedID();
    if (!runToEnd(loop, model, CrawlFlow(id).job()) || !runToEnd(loop, model, EstimateFlow(id, false).job())) {
        std::cerr << name << ": " << model.errorMessage().value_or("the job did not start") << "\n";
        return 1;
    }
    const EstimateInfo& info = model.estimates().at(id);
    std::cout << name << " (" << info.plan.toBuild.size() << " pages, " << info.cost.inputTokens
              << " input tokens):\n  " << EstimateLines::now(info.cost, info.minutes) << "\n  "
              << EstimateLines::economy(info.economy) << "\n";
    return 0;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/economy-estimate-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return 1;
    const fs::path root = made;
    int status = estimateOf(FixtureSite::Kind::squarespace, "Squarespace fixture", root / "sq");
    status |= estimateOf(FixtureSite::Kind::wix, "Wix fixture", root / "wix");
    fs::remove_all(root);
    return status;
}
