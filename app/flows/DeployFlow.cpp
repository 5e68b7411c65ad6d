// The last stage: the rebuilt site published to Cloudflare Pages. Runs on the job thread and
// reaches the model only through the job context.

#include "app/flows/DeployFlow.h"

#include <map>

#include "app/flows/SiteAssembly.h"
#include "app/model/JobContext.h"
#include "core/deploy/PagesDeployer.h"

namespace mossferry {

namespace fs = std::filesystem;

namespace {

constexpr const char* missingCredentials =
    "Add your Cloudflare account ID and API token in Settings first.";
constexpr const char* formsWontSend =
    "Forms are deployed but won't send until a Resend key (Settings) and a contact email are set.";

bool isStored(const std::optional<std::string>& value) { return value && !value->empty(); }

/// The job bar's detail and progress for one step of the upload.
std::pair<std::string, std::optional<double>> progressText(const DeployProgress& step) {
    switch (step.kind) {
        case DeployProgress::Kind::preparing: return {"Collecting files\u2026", std::nullopt};
        case DeployProgress::Kind::hashing:
            return {"Hashed " + std::to_string(step.files) + " files", std::nullopt};
        case DeployProgress::Kind::uploading:
            if (step.total <= 0) return {"All files already uploaded", 1.0};
            return {"Uploading " + std::to_string(step.done) + "/" + std::to_string(step.total) +
                        " changed files\u2026",
                    static_cast<double>(step.done) / static_cast<double>(step.total)};
        case DeployProgress::Kind::creatingDeployment:
            return {"Creating deployment\u2026", std::nullopt};
    }
    return {"", std::nullopt};
}

/// The refusal of a deploy before any request, from the stored credentials and the name.
std::optional<std::string> refusal(const std::optional<std::string>& accountID,
                                   const std::optional<std::string>& apiToken, const Project& project) {
    if (!isStored(accountID) || !isStored(apiToken)) return missingCredentials;
    if (!PagesDeployer::isValidProjectName(project.pagesProjectName))
        return std::string(PagesDeployer::invalidNameMessage);
    return std::nullopt;
}

/// What the deploy takes from the model before it starts.
struct DeployStart {
    Project project;
    ProjectStore store;
    CloudflareCredentials credentials;
};

class Deploy {
public:
    Deploy(JobContext& job, DeployStart start) : job_(job), start_(std::move(start)) {}

    void run() {
        URL apiBase = cloudflareAPIBase();
        // The folder must match the project as it is now: its address, worker and pages.
        SiteAssembly::write(project(), {}, start_.store);
        job_.throwIfCancelled();
        const auto& options = job_.options();
        PagesDeployer deployer(start_.credentials, *options.transport, options.retrySleeper, apiBase);
        job_.setStep("Preparing the Pages project\u2026", std::nullopt);
        deployer.ensureProject(name(), job_.stopToken());
        storeContactSettings(deployer);
        job_.throwIfCancelled();
        auto result = deployer.deploy(name(), start_.store.siteDirectory(project().id),
                                      [this](const DeployProgress& step) {
                                          auto [detail, progress] = progressText(step);
                                          job_.setStep(std::move(detail), progress);
                                      },
                                      job_.stopToken());
        record(result);
    }

private:
    const Project& project() const { return start_.project; }
    const std::string& name() const { return start_.project.pagesProjectName; }

    URL cloudflareAPIBase() const {
        const auto& base = job_.options().cloudflareAPIBase;
        auto url = URL::parse(base);
        if (!url) throw AppError("The Cloudflare API address \"" + base + "\" is not valid.");
        return *url;
    }

    /// The contact worker's settings on the Pages project, when the site has a form.
    void storeContactSettings(const PagesDeployer& deployer) {
        if (!project().flags().contains(FeatureFlag::form)) return;
        auto resendKey = job_.options().readCredential(Keychain::Key::resendAPIKey);
        if (!isStored(resendKey) || project().contactTo.empty()) {
            job_.post([](FlowSink& model) { model.appendLog(formsWontSend); });
            return;
        }
        std::map<std::string, std::string> plain{{"CONTACT_TO", project().contactTo}};
        if (!project().contactFrom.empty()) plain["CONTACT_FROM"] = project().contactFrom;
        deployer.setEnvironment(name(), plain, {{"RESEND_API_KEY", *resendKey}}, job_.stopToken());
    }

    void record(const PagesDeployResult& result) {
        const std::string line = "Deployed: uploaded " + std::to_string(result.uploadedFiles) + " of " +
                                 std::to_string(result.totalFiles) + " files \u2192 " +
                                 result.productionURL.absoluteString();
        // Only the two addresses change, so edits made while uploading are kept; a project
        // deleted meanwhile is not brought back.
        job_.post([id = project().id, result, line](FlowSink& model) {
            model.update(id, ProjectField::deployment, [result](Project& p) {
                p.lastDeploymentURL = result.deploymentURL;
                p.productionURL = result.productionURL;
            });
            model.appendLog(line);
        });
    }

    JobContext& job_;
    DeployStart start_;
};

}  // namespace

std::optional<std::string> DeployFlow::refusal(const AppModelOptions& options, const Project& project) {
    return mossferry::refusal(options.readCredential(Keychain::Key::cloudflareAccountID),
                              options.readCredential(Keychain::Key::cloudflareAPIToken), project);
}

Job DeployFlow::job() const {
    return {title, [flow = *this](JobContext& job) { flow.run(job); }, id_, ProjectActivity::deploy};
}

void DeployFlow::run(JobContext& job) const {
    auto start = job.onMain([&](FlowSink& model) -> std::optional<std::pair<Project, ProjectStore>> {
        auto project = model.project(id_);
        if (!project) return std::nullopt;
        return std::pair(std::move(*project), model.store());
    });
    if (!start) return;  // deleted meanwhile: nothing to do
    // Read here, off the main thread: the keychain may take a while to answer.
    const auto& read = job.options().readCredential;
    auto accountID = read(Keychain::Key::cloudflareAccountID);
    auto apiToken = read(Keychain::Key::cloudflareAPIToken);
    if (auto refused = mossferry::refusal(accountID, apiToken, start->first)) throw AppError(*refused);
    Deploy(job, {std::move(start->first), std::move(start->second), {*accountID, *apiToken}}).run();
}

}  // namespace mossferry
