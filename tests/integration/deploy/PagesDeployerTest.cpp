#include "core/deploy/PagesDeployer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/common/Settings.h"
#include "core/common/UUID.h"
#include "core/net/MultipartForm.h"
#include "fakes/FakeCloudflareAPI.h"
#include "fakes/RecordingSleeper.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Route = FakeCloudflareAPI::Route;
using Failure = FakeCloudflareAPI::Failure;
using test::TempDir;
using test::writeFile;

constexpr const char* apiToken = "cf-api-token-3f9a7c21e8b4d6f0aa51";

/// Passes every request on and keeps a copy, so that a test can read the exact bytes sent.
class RecordingTransport : public HTTPTransport {
public:
    explicit RecordingTransport(HTTPTransport& inner) : inner_(inner) {}
    HTTPDataResult data(const HTTPRequest& request, std::stop_token stop) override {
        {
            // The copy is made before the request goes out, so requests that fail are kept too.
            // The lock is dropped before the inner call, which may take long and must not hold up
            // other threads.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        return inner_.data(request, stop);
    }
    HTTPLinesResult lines(const HTTPRequest& request, std::stop_token stop) override {
        return inner_.lines(request, stop);
    }
    // Returns a copy made under the lock, so a test can read it while requests are still being
    // sent.
    std::vector<HTTPRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Not owned: the inner transport has to outlive this one.
    HTTPTransport& inner_;
    mutable std::mutex mutex_;
    std::vector<HTTPRequest> requests_;
};

std::string randomBytes(std::size_t count, unsigned seed) {
    // A fixed seed gives the same bytes, and so the same hashes, on every run. Two files of one
    // size need different seeds to differ.
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

/// A site folder as the assembler writes it, with the control files and some clutter.
void writeSite(const fs::path& root) {
    // The lines down to the two assets make the nine files that the tests count. The three files
    // whose names begin with an underscore go into the deployment form and not into the uploads,
    // and .DS_Store and node_modules must be left out of both. Add a page or an asset here and the
    // counts of nine below change with it.
    writeFile(root / "index.html", "<!doctype html><h1>Home</h1>");
    writeFile(root / "about/index.html", "<!doctype html><h1>About</h1>");
    writeFile(root / "404.html", "<!doctype html><h1>Not found</h1>");
    writeFile(root / "site.css", "body{margin:0}");
    writeFile(root / "site.js", "document.documentElement.classList.add('js');");
    writeFile(root / "sitemap.xml", "<urlset></urlset>");
    writeFile(root / "robots.txt", "User-agent: *\n");
    writeFile(root / "assets/0a1b2c3d4e-photo.jpg", randomBytes(70000, 1));
    writeFile(root / "assets/5f6e7d8c9b-logo.png", randomBytes(1001, 2));  // base64 with padding
    writeFile(root / "_redirects", "/old-page /new-page 301\n");
    writeFile(root / "_routes.json", R"({"version":1,"include":["/api/*"],"exclude":[]})");
    writeFile(root / "_worker.js", "export default { async fetch(request, env) { return env.ASSETS.fetch(request); } };\n");
    writeFile(root / ".DS_Store", "junk");
    writeFile(root / "node_modules/x.js", "junk");
}

// Text makes whole progress lists easy to compare. The switch has no default, so a compiler can
// warn about a new kind; the last return covers a value outside the named ones.
std::string describeProgress(const DeployProgress& step) {
    switch (step.kind) {
        case DeployProgress::Kind::preparing: return "preparing";
        case DeployProgress::Kind::hashing: return "hashing " + std::to_string(step.files);
        case DeployProgress::Kind::uploading:
            return "uploading " + std::to_string(step.done) + "/" + std::to_string(step.total);
        case DeployProgress::Kind::creatingDeployment: return "creatingDeployment";
    }
    return "?";
}

class PagesDeployerTest : public ::testing::Test {
protected:
    PagesDeployer deployerWith(HTTPTransport& through) const {
        return PagesDeployer({fake.accountID(), fake.apiToken()}, through, sleeper, test::url(fake.apiBase()));
    }

    /// Deploys the test site and records the progress as text.
    PagesDeployResult deploy(std::stop_token stop = {}) {
        // Each deploy starts a new list, so after several deploys progress tells of the last one.
        progress.clear();
        return deployer.deploy("my-site", site.path(), [this](const DeployProgress& step) {
            progress.push_back(describeProgress(step));
        }, stop);
    }

    FakeCloudflareAPI fake{"account-1234", apiToken};
    URLSessionTransport transport;
    RecordingTransport recording{transport};
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    // Members are initialised in the order they are declared, and this initialiser uses fake,
    // recording and sleeper, so it has to stay below them. recording in turn refers to transport.
    PagesDeployer deployer = deployerWith(recording);
    TempDir site;
    std::vector<std::string> progress;
};

// The request path: envelope, retries and errors.

struct EnvelopeCase {
    std::string name;
    std::vector<Failure> failures;  ///< scripted in order before the normal answer
    std::optional<CloudflareError> error;
    std::vector<std::chrono::milliseconds> pauses;
    // How often the route is asked: once for the first try and once after each pause that leads to
    // another.
    std::size_t requests = 1;
    JSONValue success = true;       ///< the answer's "success" when it succeeds
    JSONValue resultName = "site";  ///< and its "result"."name"
};

TEST_F(PagesDeployerTest, EnvelopeAndRetryTable) {
    // The two bytes of the accented letter are numbers 500 and 501, so a cut at 500 bytes keeps
    // half a character. That half has to become the replacement character, whose three bytes make
    // the message 499 + 3 = 502 bytes long.
    const std::string longBody = std::string(499, 'a') + "\xC3\xA9" + std::string(100, 'b');
    // Four waits, each twice the one before, mean at most five requests. The 30 seconds they add
    // up to are handed to the recording sleeper.
    const std::vector<std::chrono::milliseconds> allWaits = {2s, 4s, 8s, 16s};
    // Rows give the fields in the order of EnvelopeCase and leave out those whose defaults fit.
    // The fake is shared, and each row scripts just as many failures as its requests use up: four
    // 503 answers and a normal one take five requests, while five 503 answers leave no try for the
    // normal one.
    const std::vector<EnvelopeCase> cases = {
        {"plain success", {}, std::nullopt, {}},
        {"success false fails at once", {Failure::unsuccessful({"First problem", "Second problem"})},
         CloudflareError(200, "First problem; Second problem"), {}},
        {"four 503 then success", std::vector<Failure>(4, Failure::error(503)), std::nullopt, allWaits, 5},
        {"five 503 fail after the fourth wait", std::vector<Failure>(5, Failure::error(503, {"Overloaded"})),
         CloudflareError(503, "Overloaded"), allWaits, 5},
        {"each retryable status", {Failure::error(429), Failure::error(500), Failure::error(502), Failure::error(504)},
         std::nullopt, allWaits, 5},
        {"501 is not retried", {Failure::error(501, {"Not implemented"})}, CloudflareError(501, "Not implemented"), {}},
        {"HTML page gives its first 500 bytes", std::vector<Failure>(5, Failure::html(502)),
         CloudflareError(502, FakeCloudflareAPI::htmlPage(502).substr(0, 500)), allWaits, 5},
        {"a character cut at 500 bytes is replaced", {Failure::raw(400, longBody, "text/plain")},
         CloudflareError(400, std::string(499, 'a') + "\xEF\xBF\xBD"), {}},
        {"only object errors with string messages count",
         {Failure::raw(400, R"({"success":false,"errors":["x",{"code":1},{"message":7},{"message":"Real"}]})")},
         CloudflareError(400, "Real"), {}},
        {"no messages: the body is the message", {Failure::raw(403, R"({"success":false,"errors":[]})")},
         CloudflareError(403, R"({"success":false,"errors":[]})"), {}},
        {"success false without errors", {Failure::raw(200, R"({"success":false})")},
         CloudflareError(200, R"({"success":false})"), {}},
        {"a success that is not a boolean does not matter", {Failure::raw(200, R"({"success":"false","result":1})")},
         std::nullopt, {}, 1, "false", nullptr},
    };
    fake.addProject("site");
    for (const EnvelopeCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        fake.clearRequests();
        for (const Failure& failure : entry.failures) fake.fail(Route::getProject, failure);
        auto pauses = std::make_shared<RecordingSleeper>();
        const PagesDeployer client({fake.accountID(), fake.apiToken()}, transport, pauses, test::url(fake.apiBase()));
        try {
            const JSONValue answer = client.apiRequest(client.accountURL("pages/projects/site"), "GET",
                                                       std::nullopt, std::nullopt, std::nullopt, {});
            // Reached when nothing was thrown, so a row that expected an error fails here. The
            // catch below makes the opposite check, and its ASSERT comes before the dereference.
            EXPECT_FALSE(entry.error) << "succeeded with " << answer.encoded();
            EXPECT_EQ(answer["success"], entry.success);
            EXPECT_EQ(answer["result"]["name"], entry.resultName);
        } catch (const CloudflareError& error) {
            ASSERT_TRUE(entry.error) << error.description();
            EXPECT_EQ(error, *entry.error);
        }
        EXPECT_EQ(pauses->pauses(), entry.pauses);
        EXPECT_EQ(fake.requestCount(Route::getProject), entry.requests);
    }
}

TEST_F(PagesDeployerTest, NonJSONSuccessIsNullAnd404IsRecognisable) {
    fake.addProject("site");
    fake.fail(Route::getProject, Failure::raw(200, "<html>ok</html>", "text/html"));
    EXPECT_EQ(deployer.apiRequest(deployer.accountURL("pages/projects/site"), "GET", std::nullopt, std::nullopt,
                                  std::nullopt, {}),
              JSONValue());
    try {
        deployer.apiRequest(deployer.accountURL("pages/projects/other"), "GET", std::nullopt, std::nullopt,
                            std::nullopt, {});
        FAIL() << "a missing project was found";
    } catch (const CloudflareError& error) {
        EXPECT_EQ(error.status, 404);
        EXPECT_TRUE(error.message.starts_with("Project not found.")) << error.message;
        EXPECT_EQ(error.details(), "Cloudflare API error 404: " + error.message);
    }
    EXPECT_TRUE(sleeper->pauses().empty());
}

TEST_F(PagesDeployerTest, AddressesHeadersAndBodies) {
    EXPECT_EQ(deployer.accountURL("pages/projects/a/upload-token").absoluteString(),
              fake.apiBase() + "/accounts/account-1234/pages/projects/a/upload-token");
    EXPECT_EQ(deployer.assetsURL("check-missing").absoluteString(), fake.apiBase() + "/pages/assets/check-missing");
    // Built without a sleeper or an address, so the defaults apply. It forms an address and sends
    // nothing, so the real service is not contacted.
    const PagesDeployer production({"acc", "tok"}, transport);
    EXPECT_EQ(production.accountURL("pages/projects").absoluteString(),
              std::string(Settings::cloudflareAPIBase) + "/accounts/acc/pages/projects");

    fake.addProject("site");
    deployer.apiRequest(deployer.accountURL("pages/projects/site"), "PATCH",
                        JSONValue::object({{"deployment_configs", JSONValue::object({})}, {"path", "a/b"}}),
                        std::nullopt, std::nullopt, {});
    // Has to be a copy, because the list that requests() returns is gone at the end of this
    // statement.
    const HTTPRequest sent = recording.requests().back();
    EXPECT_EQ(sent.method, "PATCH");
    EXPECT_EQ(sent.timeout, std::optional<std::chrono::milliseconds>(60s));
    EXPECT_EQ(sent.body, std::optional<std::string>(R"({"deployment_configs":{},"path":"a/b"})"));
    EXPECT_EQ(sent.headers, (HTTPHeaders{{"Authorization", std::string("Bearer ") + apiToken},
                                         {"Content-Type", "application/json"}}));

    deployer.apiRequest(deployer.accountURL("pages/projects/site"), "GET", std::nullopt, std::nullopt,
                        std::nullopt, {});
    EXPECT_EQ(recording.requests().back().body, std::nullopt);
    EXPECT_EQ(recording.requests().back().headers.size(), 1u);  // no content type without a body
    // The token travels only in the header.
    for (const HTTPRequest& request : recording.requests()) {
        EXPECT_EQ(request.url.find(apiToken), std::string::npos);
        EXPECT_EQ(request.body.value_or("").find(apiToken), std::string::npos);
    }
}

TEST_F(PagesDeployerTest, ErrorTextNeverCarriesATokenEvenWhenTheServiceEchoesIt) {
    fake.addProject("site");
    // The fake answers with the authorisation it was sent. What must come out is the same sentence
    // with a marker where the token was.
    fake.fail(Route::getProject, Failure::echo(400));
    try {
        deployer.ensureProject("site", {});
        FAIL() << "the scripted failure did not reach the caller";
    } catch (const CloudflareError& error) {
        EXPECT_EQ(error.message, "Bad header: Bearer [redacted]");
    }
    // Echoed in a plain body, placed so that the 500-byte cut falls inside the token.
    fake.fail(Route::getProject,
              Failure::raw(403, std::string(470, '.') + "Authorization: Bearer " + apiToken, "text/plain"));
    try {
        deployer.ensureProject("site", {});
        FAIL() << "the scripted failure did not reach the caller";
    } catch (const CloudflareError& error) {
        // The dots and the header text take 470 + 22 = 492 bytes. A cut at 500 made first would
        // keep the token's first 8 characters, and a search for the whole token would then miss
        // them. With the token replaced first, by a marker of 10 characters, the text is 502 bytes
        // long and the cut brings it to 500. The next check therefore looks for those 8
        // characters.
        EXPECT_EQ(error.message.size(), 500u);
        EXPECT_EQ(error.description().find(std::string(apiToken).substr(0, 8)), std::string::npos)
            << error.description();
    }
    // The upload token, too, when an asset route echoes it.
    writeSite(site.path());
    fake.addProject("my-site");
    // Asset routes are asked with the upload token, which the service issues during the deploy. It
    // has to be removed from messages just like the API token, although the deployer learns it
    // while it runs.
    fake.fail(Route::checkMissing, Failure::echo(400));
    try {
        deploy();
        FAIL() << "the deploy went on after a failed check";
    } catch (const CloudflareError& error) {
        ASSERT_EQ(fake.issuedTokens().size(), 1u);
        EXPECT_EQ(error.description().find(fake.issuedTokens()[0]), std::string::npos) << error.description();
        EXPECT_EQ(error.message, "Bad header: Bearer [redacted]");
    }
}

TEST_F(PagesDeployerTest, StopDuringARetryWaitSendsNothingMore) {
    fake.addProject("site");
    // More failures are scripted than the test should use, so a deployer that went on after the
    // stop would show up as a second request.
    fake.fail(Route::getProject, Failure::error(503), 3);
    std::stop_source stop;
    // The stop comes in while the first wait is under way. That wait is still recorded, and the
    // deployer has to notice the stop after it and before the next request.
    sleeper->onPause = [&](std::chrono::milliseconds) { stop.request_stop(); };
    EXPECT_THROW(deployer.ensureProject("site", stop.get_token()), CancellationError);
    EXPECT_EQ(sleeper->pauses(), (std::vector<std::chrono::milliseconds>{2s}));
    EXPECT_EQ(fake.requestCount(Route::getProject), 1u);
}

TEST_F(PagesDeployerTest, ConnectionFailureSaysCloudflareDidNotAnswerWithoutRetry) {
    // A port that was free a moment ago: nothing listens there now.
    std::string closed;
    {
        FakeCloudflareAPI gone;
        closed = gone.apiBase();
    }
    const PagesDeployer unreachable({"a", "t"}, transport, sleeper, test::url(closed));
    try {
        unreachable.ensureProject("site", {});
        FAIL() << "a closed port answered";
    } catch (const CloudflareError& error) {
        EXPECT_EQ(error.kind, CloudflareError::Kind::unreachable);
        EXPECT_EQ(error.description(), "Cloudflare didn't answer (the connection was refused). Check your "
                                       "connection and deploy again; your live site wasn't changed.");
        EXPECT_NE(error.details().find("Couldn't connect"), std::string::npos) << error.details();
    }
    EXPECT_TRUE(sleeper->pauses().empty());
}

// Project management.

TEST_F(PagesDeployerTest, EnsureProjectCreatesOnlyAMissingProject) {
    fake.addProject("existing");
    deployer.ensureProject("existing", {});
    EXPECT_EQ(fake.requestCount(Route::getProject), 1u);
    EXPECT_EQ(fake.requestCount(Route::createProject), 0u);

    fake.clearRequests();
    deployer.ensureProject("new-site", {});
    EXPECT_EQ(fake.requestCount(Route::getProject), 1u);
    ASSERT_EQ(fake.requestCount(Route::createProject), 1u);
    EXPECT_EQ(fake.requests(Route::createProject)[0].body, R"({"name":"new-site","production_branch":"main"})");
    ASSERT_TRUE(fake.project("new-site"));
    EXPECT_EQ(fake.project("new-site")->productionBranch, "main");

    fake.clearRequests();
    // A 403 does not say that the project is missing, so the deployer must report it and not try
    // to create one.
    fake.fail(Route::getProject, Failure::error(403, {"Authentication error"}));
    EXPECT_THROW(deployer.ensureProject("third", {}), CloudflareError);
    EXPECT_EQ(fake.requestCount(Route::createProject), 0u);
    EXPECT_FALSE(fake.project("third"));

    // This time the lookup gets the fake's own answer for a missing project, and the creation
    // itself fails. That error has to reach the caller.
    fake.fail(Route::createProject, Failure::error(400, {"Invalid project name"}));
    try {
        deployer.ensureProject("third", {});
        FAIL() << "a failed creation was not reported";
    } catch (const CloudflareError& error) {
        EXPECT_EQ(error, CloudflareError(400, "Invalid project name"));
    }
}

TEST_F(PagesDeployerTest, SetEnvironmentWritesBothEnvironmentsAndSecretsWin) {
    fake.addProject("my-site");
    // SHARED is given both as a plain value and as a secret. The secret has to win, so that the
    // name is not stored as readable text.
    deployer.setEnvironment("my-site", {{"CONTACT_TO", "owner@example.com"}, {"SHARED", "plain"}},
                            {{"RESEND_API_KEY", "re_secret"}, {"SHARED", "hidden"}}, {});
    const JSONValue sent = JSONValue::parse(fake.requests(Route::updateProject).at(0).body);
    // One object is expected for both environments. The compatibility date is written out here, so
    // this test has to change when the deployer sends another one.
    const JSONValue config = JSONValue::object({
        {"compatibility_date", "2026-11-01"},
        {"env_vars", JSONValue::object({
                         {"CONTACT_TO", JSONValue::object({{"type", "plain_text"}, {"value", "owner@example.com"}})},
                         {"RESEND_API_KEY", JSONValue::object({{"type", "secret_text"}, {"value", "re_secret"}})},
                         {"SHARED", JSONValue::object({{"type", "secret_text"}, {"value", "hidden"}})},
                     })},
    });
    EXPECT_EQ(sent, JSONValue::object({{"deployment_configs",
                                        JSONValue::object({{"production", config}, {"preview", config}})}}));
    const auto project = fake.project("my-site");
    ASSERT_TRUE(project);
    for (const std::string environment : {"production", "preview"}) {
        EXPECT_EQ(project->envVars.at(environment).at("RESEND_API_KEY"),
                  (FakeCloudflareAPI::Variable{"secret_text", "re_secret"}));
        EXPECT_EQ(project->compatibilityDates.at(environment), "2026-11-01");
    }
    EXPECT_THROW(deployer.setEnvironment("missing", {{"A", "b"}}, {}, {}), CloudflareError);
}

// Deployment.

TEST_F(PagesDeployerTest, FirstDeployUploadsEverythingSecondOnlyCreatesADeployment) {
    writeSite(site.path());
    fake.addProject("my-site");
    const std::vector<PagesFile> files = PagesDeployer::collectFiles(site.path());
    ASSERT_EQ(files.size(), 9u);

    const PagesDeployResult first = deploy();
    // Nine files spread over the three batches that go at once.
    EXPECT_EQ(progress, (std::vector<std::string>{"preparing", "hashing 9", "uploading 0/9", "uploading 3/9",
                                                  "uploading 6/9", "uploading 9/9", "creatingDeployment"}));
    EXPECT_EQ(first.uploadedFiles, 9);
    EXPECT_EQ(first.totalFiles, 9);
    EXPECT_EQ(first.productionURL, test::url("https://my-site.pages.dev"));
    ASSERT_EQ(fake.deployments().size(), 1u);
    const FakeCloudflareAPI::Deployment deployment = fake.deployments()[0];
    ASSERT_TRUE(first.deploymentURL);
    EXPECT_EQ(*first.deploymentURL, test::url(deployment.url));
    EXPECT_EQ(deployment.manifest, PagesDeployer::manifest(files));
    const auto assets = fake.assets();
    EXPECT_EQ(assets.size(), 9u);
    for (const PagesFile& file : files) {
        ASSERT_TRUE(assets.contains(file.hash)) << file.path;
        EXPECT_EQ(assets.at(file.hash).size, static_cast<std::size_t>(file.size)) << file.path;
        EXPECT_EQ(assets.at(file.hash).contentType, file.contentType) << file.path;
    }
    EXPECT_EQ(deployment.fields, (std::map<std::string, std::string>{
                                     {"branch", "main"}, {"commit_message", "Deployed by Mossferry"},
                                     {"commit_dirty", "true"}}));
    EXPECT_EQ(deployment.files.at("_redirects").content, "/old-page /new-page 301\n");
    EXPECT_EQ(deployment.files.at("_routes.json").contentType, "application/octet-stream");
    EXPECT_FALSE(deployment.files.contains("_headers"));
    ASSERT_EQ(deployment.workerParts.size(), 2u);
    EXPECT_EQ(deployment.workerParts[1].content, test::readFile(site.path() / "_worker.js"));
    EXPECT_EQ(fake.upsertedHashes().size(), 1u);

    const PagesDeployResult second = deploy();
    EXPECT_EQ(progress, (std::vector<std::string>{"preparing", "hashing 9", "uploading 0/0", "creatingDeployment"}));
    EXPECT_EQ(second.uploadedFiles, 0);
    EXPECT_EQ(second.totalFiles, 9);
    EXPECT_EQ(fake.requestCount(Route::upload), 3u);
    EXPECT_EQ(fake.deployments().size(), 2u);
    ASSERT_EQ(fake.upsertedHashes().size(), 2u);
    EXPECT_EQ(fake.upsertedHashes()[1].size(), 9u);  // every hash, not only the uploaded ones
    EXPECT_NE(second.deploymentURL, first.deploymentURL);

    writeFile(site.path() / "about/index.html", "<!doctype html><h1>About us</h1>");
    const PagesDeployResult third = deploy();
    EXPECT_EQ(third.uploadedFiles, 1);
    EXPECT_EQ(fake.uploadBatches().back().size(), 1u);
    EXPECT_EQ(progress[3], "uploading 1/1");
}

// Pages keys a file by its path as written on disk (UTF-8, no escapes) and looks a request up
// by its decoded path; its redirect rules match the path as a browser sends it. Its own
// redirect to a path that is not ASCII cannot be sent.
TEST_F(PagesDeployerTest, PagesInOtherScriptsAreReachableByTheirAddresses) {
    writeFile(site.path() / "index.html", "<h1>Home</h1>");
    writeFile(site.path() / "о-нас/index.html", "<h1>О нас</h1>");
    writeFile(site.path() / "会社概要/index.html", "<h1>会社概要</h1>");
    writeFile(site.path() / "404.html", "<h1>Gone</h1>");
    writeFile(site.path() / "_redirects", "/%D0%9E-%D0%BD%D0%B0%D1%81 /%D0%BE-%D0%BD%D0%B0%D1%81 301\n");
    fake.addProject("my-site");
    deploy();
    ASSERT_EQ(fake.deployments().size(), 1u);
    const auto deployment = fake.deployments()[0];
    EXPECT_EQ(deployment.manifest, PagesDeployer::manifest(PagesDeployer::collectFiles(site.path())));
    EXPECT_TRUE(deployment.manifest.contains("/о-нас/index.html"));
    using Served = PagesAssetServer::Answer;
    const std::vector<std::pair<std::string, Served>> cases = {
        {"/", {200, "/index.html", ""}},
        {"/index.html", {308, "", "/"}},
        {"/%D0%BE-%D0%BD%D0%B0%D1%81/", {200, "/о-нас/index.html", ""}},
        {"/%D0%BE-%D0%BD%D0%B0%D1%81", {500, "", ""}},
        {"/о-нас/", {200, "/о-нас/index.html", ""}},  // sent encoded, as a browser would
        {"/%E4%BC%9A%E7%A4%BE%E6%A6%82%E8%A6%81/?lang=ja", {200, "/会社概要/index.html", ""}},
        {"/%D0%9E-%D0%BD%D0%B0%D1%81", {301, "", "/%D0%BE-%D0%BD%D0%B0%D1%81"}},
        {"/%25D0%25BE-%25D0%25BD%25D0%25B0%25D1%2581/", {404, "/404.html", ""}},
    };
    for (const auto& [target, expected] : cases) {
        SCOPED_TRACE(target);
        const Served served = deployment.serve(target);
        EXPECT_EQ(served.status, expected.status);
        EXPECT_EQ(served.file, expected.file);
        EXPECT_EQ(served.location, expected.location);
    }
}

TEST_F(PagesDeployerTest, LargeAndEmptyFilesArriveIntact) {
    // Read in pieces on both passes; the fake checks every entry's text against its hash.
    writeFile(site.path() / "assets/big.pdf", randomBytes(7 * 1024 * 1024 + 2, 5));
    writeFile(site.path() / "empty.txt", "");
    fake.addProject("my-site");
    // Both count as uploaded. The large file is two bytes over 7 MiB, which leaves a short last
    // piece for a reader that works in whole kibibytes; the empty one has no content to read and
    // still needs a hash and an entry.
    EXPECT_EQ(deploy().uploadedFiles, 2);
    const auto assets = fake.assets();
    for (const PagesFile& file : PagesDeployer::collectFiles(site.path())) {
        ASSERT_TRUE(assets.contains(file.hash)) << file.path;
        EXPECT_EQ(assets.at(file.hash).size, static_cast<std::size_t>(file.size)) << file.path;
    }
}

TEST_F(PagesDeployerTest, RequestsUseTheRightTokenInOrder) {
    writeSite(site.path());
    fake.addProject("my-site");
    deploy();
    const auto requests = fake.requests();
    std::vector<Route> routes;
    for (const auto& request : requests) routes.push_back(request.route);
    EXPECT_EQ(routes, (std::vector<Route>{Route::uploadToken, Route::checkMissing, Route::upload, Route::upload,
                                          Route::upload, Route::upsertHashes, Route::createDeployment,
                                          Route::getProject}));
    const std::string jwt = "Bearer " + fake.issuedTokens().at(0);
    for (const auto& request : requests) {
        const bool asset = request.path.find("/pages/assets/") != std::string::npos;
        EXPECT_EQ(request.authorization, asset ? jwt : std::string("Bearer ") + apiToken) << request.path;
    }
    // The check lists every hash in file order; the registration lists them all again.
    const std::vector<PagesFile> files = PagesDeployer::collectFiles(site.path());
    JSONValue::Array hashes;
    for (const PagesFile& file : files) hashes.emplace_back(file.hash);
    EXPECT_EQ(JSONValue::parse(fake.requests(Route::checkMissing)[0].body), JSONValue::object({{"hashes", hashes}}));
    EXPECT_EQ(JSONValue::parse(fake.requests(Route::upsertHashes)[0].body), JSONValue::object({{"hashes", hashes}}));
}

TEST_F(PagesDeployerTest, UploadEntriesAndDeploymentFormLayout) {
    writeSite(site.path());
    writeFile(site.path() / "_headers", "/*\n  X-Frame-Options: DENY\n");
    fake.addProject("my-site");
    deploy();
    const auto requests = recording.requests();
    const std::string photo = test::readFile(site.path() / "assets/0a1b2c3d4e-photo.jpg");
    // The batch that the largest file, the photo, opened, whenever it went.
    const auto upload = std::find_if(requests.begin(), requests.end(), [&](const HTTPRequest& r) {
        return r.url.ends_with("/pages/assets/upload") &&
               JSONValue::parse(*r.body)[0]["key"] == JSONValue(PagesDeployer::assetHash(photo, "jpg"));
    });
    ASSERT_NE(upload, requests.end());
    const JSONValue entries = JSONValue::parse(*upload->body);
    ASSERT_EQ(entries.array()->size(), 3u);
    EXPECT_EQ(*upload->body, entries.encoded());  // exactly the encoder's own text
    const JSONValue& largest = entries[0];
    EXPECT_EQ(largest, JSONValue::object({{"key", PagesDeployer::assetHash(photo, "jpg")},
                                          {"value", FakeCloudflareAPI::encodedBase64(photo)},
                                          {"metadata", JSONValue::object({{"contentType", "image/jpeg"}})},
                                          {"base64", true}}));

    const HTTPRequest& form = requests.at(requests.size() - 2);
    ASSERT_TRUE(form.url.ends_with("/pages/projects/my-site/deployments"));
    const std::string contentType = form.headers.at(1).second;
    ASSERT_TRUE(contentType.starts_with("multipart/form-data; boundary=Mossferry-")) << contentType;
    const std::string boundary = contentType.substr(contentType.find('=') + 1);
    EXPECT_TRUE(UUID::parse(boundary.substr(10)));
    EXPECT_EQ(boundary.substr(10), UUID::parse(boundary.substr(10))->string());  // upper case
    const auto parts = FakeCloudflareAPI::parseMultipart(*form.body, boundary);
    ASSERT_TRUE(parts);
    std::vector<std::string> names;
    for (const auto& part : *parts) names.push_back(part.name);
    EXPECT_EQ(names, (std::vector<std::string>{"manifest", "branch", "commit_message", "commit_dirty", "_redirects",
                                               "_headers", "_routes.json", "_worker.bundle"}));
    JSONValue::Object manifest;
    for (const auto& [path, hash] : PagesDeployer::manifest(PagesDeployer::collectFiles(site.path()))) {
        manifest.emplace(path, hash);
    }
    EXPECT_EQ((*parts)[0].content, JSONValue(manifest).encoded());
    EXPECT_EQ((*parts)[0].filename, std::nullopt);
    EXPECT_EQ((*parts)[5], (FakeCloudflareAPI::Part{"_headers", "_headers", "application/octet-stream",
                                                    "/*\n  X-Frame-Options: DENY\n"}));
    const auto& bundle = (*parts)[7];
    EXPECT_EQ(bundle.filename, std::optional<std::string>("_worker.bundle"));
    ASSERT_TRUE(bundle.contentType && bundle.contentType->starts_with("multipart/form-data; boundary=Mossferry-worker-"));
    const std::string workerBoundary = bundle.contentType->substr(bundle.contentType->find('=') + 1);
    EXPECT_TRUE(UUID::parse(workerBoundary.substr(17)));
    EXPECT_EQ(bundle.content, PagesDeployer::workerBundle(test::readFile(site.path() / "_worker.js"), workerBoundary).bytes);
}

TEST_F(PagesDeployerTest, NoWorkerPartWithoutAReadableUTF8Worker) {
    writeFile(site.path() / "index.html", "home");
    fake.addProject("my-site");
    deploy();
    ASSERT_EQ(fake.deployments().size(), 1u);
    EXPECT_TRUE(fake.deployments()[0].files.empty());  // no control files at all
    EXPECT_TRUE(fake.deployments()[0].workerParts.empty());

    // After C3, UTF-8 needs a byte from 80 to BF, and 28 is not one, so the file is not valid
    // text. The deploy goes ahead without a worker part.
    writeFile(site.path() / "_worker.js", "export default {}; // \xC3\x28 broken");
    fs::create_directory(site.path() / "_redirects");  // a folder is not a readable file
    deploy();
    ASSERT_EQ(fake.deployments().size(), 2u);
    EXPECT_TRUE(fake.deployments()[1].files.empty());
}

TEST_F(PagesDeployerTest, FailingRegistrationDoesNotStopTheDeploy) {
    writeSite(site.path());
    fake.addProject("my-site");
    // A 400 is not retried, so one scripted failure is enough. All nine files are already with the
    // service by then, and the deployment is made without the registration.
    fake.fail(Route::upsertHashes, Failure::error(400, {"Invalid hashes"}));
    const PagesDeployResult result = deploy();
    EXPECT_EQ(result.uploadedFiles, 9);
    EXPECT_EQ(fake.deployments().size(), 1u);
    EXPECT_TRUE(fake.upsertedHashes().empty());
}

TEST_F(PagesDeployerTest, ProductionAddressFromTheProjectOrItsName) {
    writeFile(site.path() / "index.html", "home");
    fake.addProject("my-site");
    fake.setSubdomain("my-site", "my-site-3x1.pages.dev");
    EXPECT_EQ(deploy().productionURL, test::url("https://my-site-3x1.pages.dev"));

    // Expected when the lookup fails, and when the project has no subdomain or an empty one. The
    // deployment exists by then, so a failed lookup must not turn the deploy into an error.
    const URL fallback = test::url(std::string("https://my-site") + Settings::pagesDomainSuffix);
    fake.fail(Route::getProject, Failure::error(403, {"Authentication error"}));
    EXPECT_EQ(deploy().productionURL, fallback);
    fake.setSubdomain("my-site", std::nullopt);
    EXPECT_EQ(deploy().productionURL, fallback);
    fake.setSubdomain("my-site", "");
    EXPECT_EQ(deploy().productionURL, fallback);
    EXPECT_EQ(fake.deployments().size(), 4u);
}

TEST_F(PagesDeployerTest, DeploymentAddressIsAbsentWhenTheServiceGivesNone) {
    writeFile(site.path() / "index.html", "home");
    fake.addProject("my-site");
    deploy();  // uploads the file, so the scripted answer below stands in for a valid deployment
    // Takes the place of the normal answer for one request. A null address is left out of the
    // result and is no reason to fail.
    fake.fail(Route::createDeployment, Failure::raw(200, R"({"success":true,"result":{"url":null}})"));
    const PagesDeployResult result = deploy();
    EXPECT_EQ(result.deploymentURL, std::nullopt);
    EXPECT_EQ(result.productionURL, test::url("https://my-site.pages.dev"));
}

TEST_F(PagesDeployerTest, FailuresThatEndTheDeploy) {
    writeSite(site.path());
    fake.addProject("my-site");

    fake.fail(Route::uploadToken, Failure::raw(200, R"({"success":true,"result":{"jwt":42}})"));
    try {
        deploy();
        FAIL() << "deployed without an upload token";
    } catch (const CloudflareError& error) {
        EXPECT_EQ(error, CloudflareError(0, "No upload token returned"));
    }

    fake.fail(Route::upload, Failure::error(400, {"Bad batch"}));
    try {
        deploy();
        FAIL() << "deployed after a failed upload";
    } catch (const CloudflareError& error) {
        EXPECT_EQ(error, CloudflareError(400, "Bad batch"));
    }
    // Whichever batch was refused, the upload never finished.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(progress.begin(), progress.begin() + 3),
              (std::vector<std::string>{"preparing", "hashing 9", "uploading 0/9"}));
    EXPECT_NE(progress.back(), "uploading 9/9");
    EXPECT_TRUE(fake.deployments().empty());
    EXPECT_EQ(fake.requestCount(Route::upsertHashes), 0u);

    fake.fail(Route::createDeployment, Failure::error(400, {"Deployment failed"}));
    EXPECT_THROW(deploy(), CloudflareError);
    EXPECT_TRUE(fake.deployments().empty());

    // What was uploaded stays with the service and is not sent again.
    const std::size_t uploads = fake.requestCount(Route::upload);
    EXPECT_EQ(deploy().uploadedFiles, 0);
    EXPECT_EQ(fake.requestCount(Route::upload), uploads);
    EXPECT_EQ(fake.deployments().size(), 1u);
}

TEST_F(PagesDeployerTest, FileOverTheLimitStopsBeforeAnyRequest) {
    writeSite(site.path());
    writeFile(site.path() / "assets/film.mp4", "");
    // Growing an empty file gives it the length without writing 25 MiB of content. One byte over
    // the limit is the smallest size that must be refused.
    fs::resize_file(site.path() / "assets/film.mp4", PagesDeployer::maxAssetBytes + 1);
    fake.addProject("my-site");
    try {
        deploy();
        FAIL() << "a file over 25 MiB was deployed";
    } catch (const CloudflareError& error) {
        EXPECT_EQ(error, CloudflareError(0, "assets/film.mp4 is larger than 25 MiB"));
    }
    // Asked without a route, the count covers all of them: not even the upload token was fetched.
    // The hashing step was not reported either.
    EXPECT_EQ(fake.requestCount(), 0u);
    EXPECT_EQ(progress, (std::vector<std::string>{"preparing"}));
}

TEST_F(PagesDeployerTest, ManyFilesGoInThreeBatchesOfAThirdEach) {
    for (int i = 0; i < 2500; ++i) {
        writeFile(site.path() / ("p" + std::to_string(i / 100)) / (std::to_string(i) + ".html"),
                  "<p>page " + std::to_string(i) + "</p>");
    }
    fake.addProject("my-site");
    const PagesDeployResult result = deploy();
    EXPECT_EQ(result.uploadedFiles, 2500);
    std::vector<std::size_t> sizes;
    for (const auto& batch : fake.uploadBatches()) sizes.push_back(batch.size());
    std::sort(sizes.begin(), sizes.end());  // in the order they arrived
    EXPECT_EQ(sizes, (std::vector<std::size_t>{833, 833, 834}));
    EXPECT_EQ(progress, (std::vector<std::string>{"preparing", "hashing 2500", "uploading 0/2500", "uploading 834/2500",
                                                  "uploading 1667/2500", "uploading 2500/2500", "creatingDeployment"}));
    EXPECT_EQ(fake.deployments().at(0).manifest.size(), 2500u);
}

/// `count` small files of about 1 KB each, in folders of a hundred.
void writeManyFiles(const fs::path& root, int count) {
    for (int i = 0; i < count; ++i)
        writeFile(root / ("p" + std::to_string(i / 100)) / (std::to_string(i) + ".html"),
                  "<p>page " + std::to_string(i) + "</p>" + std::string(1000, 'x'));
}

// A long upload outlives its token: the service refuses the expired one with 401, and the
// batch goes again once with a new token.
TEST_F(PagesDeployerTest, AnUploadThatOutlivesItsTokenGetsANewOneAndSucceeds) {
    writeManyFiles(site.path(), 2000);
    fake.addProject("my-site");
    fake.setUploadTokenUses(2);  // the check and one batch, then it has expired
    const PagesDeployResult result = deploy();
    EXPECT_EQ(result.uploadedFiles, 2000);
    EXPECT_GE(fake.expiredTokenRefusals(), 1u);
    EXPECT_GE(fake.issuedTokens().size(), 2u);
    const auto deployments = fake.deployments();
    ASSERT_EQ(deployments.size(), 1u);
    EXPECT_EQ(deployments[0].manifest.size(), 2000u);
    const auto stored = fake.assets();
    for (const auto& [path, hash] : deployments[0].manifest) EXPECT_TRUE(stored.contains(hash)) << path;
}

// A token whose own claim says it is about to expire is replaced before it is sent.
TEST_F(PagesDeployerTest, ATokenNearItsExpiryIsReplacedBeforeItIsSent) {
    writeSite(site.path());
    fake.addProject("my-site");
    fake.setUploadTokenLifetime(PagesDeployer::tokenRenewalMargin / 2);
    EXPECT_EQ(deploy().uploadedFiles, 9);
    EXPECT_EQ(fake.expiredTokenRefusals(), 0u);
    // One for each asset request (the check, three batches, the registration) besides the first.
    EXPECT_EQ(fake.issuedTokens().size(), 6u);
    std::set<std::string> sent;
    for (const auto& request : fake.requests())
        if (request.path.find("/pages/assets/") != std::string::npos) sent.insert(request.authorization);
    EXPECT_EQ(sent.size(), 5u);
}

// 401 or 403 from an asset request: a new token and one more try of that request, no more.
TEST_F(PagesDeployerTest, ARefusedTokenIsReplacedForOneMoreTryOnly) {
    writeFile(site.path() / "index.html", "home");
    fake.addProject("my-site");
    fake.fail(Route::upload, Failure::error(403, {"Forbidden"}));
    EXPECT_EQ(deploy().uploadedFiles, 1);
    EXPECT_EQ(fake.requestCount(Route::upload), 2u);
    EXPECT_EQ(fake.issuedTokens().size(), 2u);

    writeFile(site.path() / "index.html", "home, again");
    fake.fail(Route::upload, Failure::error(401, {"Authentication error"}), 2);
    try {
        deploy();
        FAIL() << "deployed with a token refused twice";
    } catch (const CloudflareError& error) {
        EXPECT_EQ(error, CloudflareError(401, "Authentication error"));
    }
    EXPECT_EQ(fake.requestCount(Route::upload), 4u);
    EXPECT_EQ(fake.issuedTokens().size(), 4u);
    EXPECT_EQ(sleeper->pauses().size(), 0u);  // a refused token is not an overload
}

// Three batches go at once, never more.
TEST_F(PagesDeployerTest, ThreeBatchesAreInFlightAtOnce) {
    writeManyFiles(site.path(), 3500);  // four batches: the count limit opens a fourth
    fake.addProject("my-site");
    fake.holdUploadsUntilInFlight(3, 120s);
    EXPECT_EQ(deploy().uploadedFiles, 3500);
    EXPECT_EQ(fake.requestCount(Route::upload), 4u);
    EXPECT_EQ(fake.mostUploadsInFlight(), 3u);
}

TEST_F(PagesDeployerTest, PagesInAFunctionsFolderAreDeployed) {
    writeFile(site.path() / "index.html", "home");
    writeFile(site.path() / "functions/index.html", "<h1>Functions</h1>");
    writeFile(site.path() / "events/functions/index.html", "<h1>Event functions</h1>");
    fake.addProject("my-site");
    deploy();
    const auto deployments = fake.deployments();
    ASSERT_EQ(deployments.size(), 1u);
    const auto& deployment = deployments[0];
    EXPECT_TRUE(deployment.manifest.contains("/functions/index.html"));
    EXPECT_TRUE(deployment.manifest.contains("/events/functions/index.html"));
    EXPECT_EQ(deployment.serve("/functions/"), (PagesAssetServer::Answer{200, "/functions/index.html", ""}));
}

// A site that breaks one of the host's limits fails before anything is uploaded, with a
// message that names the file or rule and the limit.
TEST_F(PagesDeployerTest, EachBrokenLimitStopsTheDeployBeforeAnyUpload) {
    const auto lines = [](int count, const std::string& prefix, const std::string& suffix) {
        std::string text;
        for (int i = 0; i < count; ++i) text += prefix + std::to_string(i) + suffix;
        return text;
    };
    struct Case {
        std::string file;
        std::string content;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"_redirects", lines(2001, "/old-", " /new 301\n"),
         "_redirects has 2,001 static redirects; Cloudflare Pages applies at most 2,000."},
        {"_redirects", "/a/* / 302\n" + lines(100, "/old-", " /new 301\n"),
         "_redirects has 101 dynamic redirects (with \"*\" or a placeholder, or after one); "
         "Cloudflare Pages applies at most 100."},
        {"_redirects", "/ok / 301\n/" + std::string(995, 'a') + " / 301\n",
         "_redirects line 2 (/" + std::string(59, 'a') + "\u2026) is 1,002 characters long; "
         "Cloudflare Pages takes lines of at most 1,000."},
        {"_headers", lines(101, "/page-", "\n  X-Frame-Options: DENY\n"),
         "_headers has 101 rules; Cloudflare Pages applies at most 100."},
        {"_headers", "/*\n  X-Long: " + std::string(1995, 'v') + "\n",
         "_headers line 2 (X-Long: " + std::string(52, 'v') + "\u2026) is 2,003 characters long; "
         "Cloudflare Pages takes lines of at most 2,000."},
        {"_routes.json", "{\"version\":1,\"include\":[" + lines(101, "\"/api/", "\",").substr(0) + "\"/x\"],\"exclude\":[]}",
         "_routes.json has 102 rules; Cloudflare Pages applies at most 100."},
        {"_routes.json", "{\"version\":1,\"include\":[\"/" + std::string(100, 'r') + "\"],\"exclude\":[]}",
         "_routes.json rule /" + std::string(59, 'r') + "\u2026 is 101 characters long; "
         "Cloudflare Pages takes rules of at most 100."},
    };
    fake.addProject("my-site");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir folder;
        writeFile(folder.path() / "index.html", "home");
        writeFile(folder.path() / c.file, c.content);
        fake.clearRequests();
        try {
            deployer.deploy("my-site", folder.path(), {}, {});
            ADD_FAILURE() << "deployed a site over a limit";
        } catch (const CloudflareError& error) {
            EXPECT_EQ(error, CloudflareError(0, c.message));
        }
        EXPECT_EQ(fake.requestCount(), 0u);
    }
    // Within every limit, the same kind of files deploy.
    TempDir within;
    writeFile(within.path() / "index.html", "home");
    writeFile(within.path() / "_redirects", lines(2000, "/old-", " /new 301\n") + lines(100, "/d-", "/* / 302\n"));
    writeFile(within.path() / "_headers", lines(100, "/page-", "\n  X-Frame-Options: DENY\n"));
    EXPECT_NO_THROW(deployer.deploy("my-site", within.path(), {}, {}));
}

// The number of files a deployment may hold comes with the upload token.
TEST_F(PagesDeployerTest, TheTokensFileCountLimitIsCheckedBeforeAnyUpload) {
    writeSite(site.path());
    fake.addProject("my-site");
    fake.setMaxFileCountClaim(8);
    try {
        deploy();
        FAIL() << "deployed more files than the token allows";
    } catch (const CloudflareError& error) {
        EXPECT_EQ(error, CloudflareError(0, "The site folder holds 9 files; Cloudflare Pages takes at most 8 in one "
                                            "deployment. Lower the page limit, or remove files the site does not use."));
    }
    EXPECT_EQ(fake.requestCount(Route::uploadToken), 1u);
    EXPECT_EQ(fake.requestCount(Route::checkMissing), 0u);
    EXPECT_EQ(fake.requestCount(Route::upload), 0u);
    fake.setMaxFileCountClaim(9);
    EXPECT_EQ(deploy().uploadedFiles, 9);
}

TEST_F(PagesDeployerTest, CancellingDuringTheUploadEndsTheDeploy) {
    writeSite(site.path());
    fake.addProject("my-site");
    std::stop_source stop;
    EXPECT_THROW(deployer.deploy("my-site", site.path(),
                                 [&](const DeployProgress& step) {
                                     // The first uploading step, 0 of 9, comes before the first
                                     // batch is sent. A stop given there must be noticed in time
                                     // to send no batch.
                                     if (step.kind == DeployProgress::Kind::uploading) stop.request_stop();
                                 },
                                 stop.get_token()),
                 CancellationError);
    EXPECT_EQ(fake.requestCount(Route::upload), 0u);
    EXPECT_TRUE(fake.deployments().empty());
}

// The fake refuses what the service refuses, so that a deploy it accepts is a real check.

TEST_F(PagesDeployerTest, FakeServiceRefusesWrongTokensBadEntriesAndUnknownHashes) {
    fake.addProject("my-site");
    const std::string jwt = *deployer.apiRequest(deployer.accountURL("pages/projects/my-site/upload-token"), "GET",
                                                 std::nullopt, std::nullopt, std::nullopt, {})["result"]["jwt"]
                                 .string();
    // Sends one request and turns the outcome into a status, with 200 when nothing was thrown.
    // Without a bearer the deployer uses its API token.
    auto statusOf = [&](const URL& url, const std::optional<std::string>& bearer,
                        std::optional<std::string> body) -> std::int64_t {
        try {
            std::optional<PagesDeployer::RawBody> raw;
            if (body) raw = PagesDeployer::RawBody{std::move(*body), "application/json"};
            // The move above takes the text but leaves body holding a value, so this still chooses
            // POST.
            deployer.apiRequest(url, body ? "POST" : "GET", std::nullopt, bearer, std::move(raw), {});
            return 200;
        } catch (const CloudflareError& error) {
            return error.status;
        }
    };
    const URL upload = deployer.assetsURL("upload");
    auto entry = [](const std::string& key, const std::string& value, const std::string& type = "text/plain") {
        return JSONValue::object({{"key", key}, {"value", value},
                                  {"metadata", JSONValue::object({{"contentType", type}})}, {"base64", true}});
    };
    const std::string good = PagesDeployer::assetHash("hello", "txt");
    // No upload token is given, so the API token goes out and is refused on an asset route.
    EXPECT_EQ(statusOf(upload, std::nullopt, JSONValue::array({entry(good, "aGVsbG8=")}).encoded()), 401);
    EXPECT_EQ(statusOf(upload, jwt, JSONValue::array({entry(good, "aGVsbG8=")}).encoded()), 200);
    // Five bytes leave two spare bits in the last character before the padding. They are both 0 in
    // "8" and not in "9", so the two spellings decode to the same text, but the first is the one
    // an encoder writes.
    EXPECT_EQ(statusOf(upload, jwt, JSONValue::array({entry(good, "aGVsbG9=")}).encoded()), 400);  // not canonical
    EXPECT_EQ(statusOf(upload, jwt, JSONValue::array({entry(good, "aGVsbA==")}).encoded()), 400);  // other content
    EXPECT_EQ(statusOf(upload, jwt, JSONValue::array({entry(good, "aGVsbG8=", "image/png")}).encoded()), 400);
    JSONValue::Array tooMany(1001, entry(good, "aGVsbG8="));
    EXPECT_EQ(statusOf(upload, jwt, JSONValue(tooMany).encoded()), 400);
    // Two valid entries of 21 MiB each: 56 MiB of base64 in one batch. Written out by hand,
    // since JSON values built from initializer lists would copy the text several times.
    const std::string big(21 * 1024 * 1024, 'x');
    const std::string bigBase64 = FakeCloudflareAPI::encodedBase64(big);
    std::string bigBatch = "[";
    // The same content under two extensions gives two keys, so the batch holds no duplicate. 21
    // MiB is below the limit of 25 MiB for one file; it is the batch as a whole that is too large,
    // hence 413 and not 400.
    for (const char* extension : {"", "txt"}) {
        if (bigBatch.size() > 1) bigBatch += ',';
        bigBatch += R"({"base64":true,"key":")";
        bigBatch += PagesDeployer::assetHash(big, extension);
        bigBatch += R"(","metadata":{"contentType":"text/plain"},"value":")";
        bigBatch += bigBase64;
        bigBatch += "\"}";
    }
    bigBatch += ']';
    EXPECT_EQ(statusOf(upload, jwt, std::move(bigBatch)), 413);
    // The other way round: the upload token is refused on an account address.
    EXPECT_EQ(statusOf(deployer.accountURL("pages/projects/my-site/upload-token"), jwt, std::nullopt), 401);
    EXPECT_EQ(fake.assets().size(), 1u);

    MultipartForm form("B");
    // Names a hash that was not uploaded. Accepting it would give a deployment with a file that
    // the service does not have.
    form.addField("manifest", R"({"/index.html":"0123456789abcdef0123456789abcdef"})");
    EXPECT_THROW(deployer.apiRequest(deployer.accountURL("pages/projects/my-site/deployments"), "POST", std::nullopt,
                                     std::nullopt, PagesDeployer::RawBody{form.finalized(), form.contentType()}, {}),
                 CloudflareError);
    EXPECT_TRUE(fake.deployments().empty());
}

}  // namespace
}  // namespace mossferry
