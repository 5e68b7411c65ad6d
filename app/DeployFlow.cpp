// The last stage: the rebuilt site published to Cloudflare Pages, or copied out to a folder
// the user picks. The deploy runs on the job thread and reaches the model only through the
// job context; the export runs at once on the main thread.

#include <map>
#include <system_error>

#include "app/AppModel.h"
#include "core/common/FileSystem.h"
#include "core/deploy/PagesDeployer.h"

namespace mossferry {

namespace fs = std::filesystem;

namespace {

constexpr const char* missingCredentials =
    "Add your Cloudflare account ID and API token in Settings first.";
constexpr const char* formsWontSend =
    "Forms are deployed but won't send until a Resend key (Settings) and a contact email are set.";
constexpr std::size_t maxExportNameBytes = 200;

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

/// What the deploy takes from the model before it leaves the main thread.
struct DeployStart {
    Project project;
    fs::path siteDirectory;
    CloudflareCredentials credentials;
};

class Deploy {
public:
    Deploy(JobContext& job, DeployStart start, const AppModel::Options& options)
        : job_(job), start_(std::move(start)), options_(options) {}

    void run() {
        URL apiBase = cloudflareAPIBase();
        // The folder must match the project as it is now: its address, worker and pages.
        job_.onMain([&](AppModel& model) { model.assembleSite(project(), {}); });
        job_.throwIfCancelled();
        PagesDeployer deployer(start_.credentials, *options_.transport, options_.retrySleeper, apiBase);
        setStep("Preparing the Pages project\u2026", std::nullopt);
        deployer.ensureProject(name(), job_.stopToken());
        storeContactSettings(deployer);
        job_.throwIfCancelled();
        auto result = deployer.deploy(name(), start_.siteDirectory,
                                      [this](const DeployProgress& step) {
                                          auto [detail, progress] = progressText(step);
                                          setStep(std::move(detail), progress);
                                      },
                                      job_.stopToken());
        record(result);
    }

private:
    const Project& project() const { return start_.project; }
    const std::string& name() const { return start_.project.pagesProjectName; }

    void setStep(std::string detail, std::optional<double> progress) {
        job_.setDetail(std::move(detail));
        job_.setProgress(progress);
    }

    URL cloudflareAPIBase() const {
        auto url = URL::parse(options_.cloudflareAPIBase);
        if (!url) throw AppError("The Cloudflare API address \"" + options_.cloudflareAPIBase + "\" is not valid.");
        return *url;
    }

    /// The contact worker's settings on the Pages project, when the site has a form.
    void storeContactSettings(const PagesDeployer& deployer) {
        if (!project().flags().contains(FeatureFlag::form)) return;
        auto resendKey = job_.onMain([](AppModel& model) {
            return model.credential(Keychain::Key::resendAPIKey);
        });
        if (!isStored(resendKey) || project().contactTo.empty()) {
            job_.onMain([](AppModel& model) { model.appendLog(formsWontSend); });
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
        job_.onMain([&](AppModel& model) {
            // The latest version, so that edits made while uploading are kept; a project
            // deleted meanwhile is not brought back.
            if (auto current = model.project(project().id)) {
                current->lastDeploymentURL = result.deploymentURL;
                current->productionURL = result.productionURL;
                model.save(*current);
            }
            model.appendLog(line);
        });
    }

    JobContext& job_;
    DeployStart start_;
    const AppModel::Options& options_;
};

/// The first of folder/base, folder/base-2, folder/base-3... where nothing exists yet.
fs::path freeTarget(const fs::path& folder, const std::string& base) {
    fs::path target = folder / base;
    for (int n = 2;; ++n) {
        std::error_code error;
        auto status = fs::symlink_status(target, error);
        if (status.type() == fs::file_type::not_found) return target;
        if (error) throw FileSystem::fileError("check", target, error);
        target = folder / (base + "-" + std::to_string(n));
    }
}

void copyFolder(const fs::path& source, const fs::path& target) {
    std::error_code error;
    if (!fs::is_directory(source, error))
        throw FileSystem::fileError("read", source, error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        std::error_code ignored;
        fs::remove_all(target, ignored);  // no half copy left behind under the new name
        throw FileSystem::fileError("copy", source, error);
    }
}

}  // namespace

namespace {

/// The refusal of a deploy before any request, from the stored credentials and the name.
std::optional<std::string> refusal(const std::optional<std::string>& accountID,
                                   const std::optional<std::string>& apiToken, const Project& project) {
    if (!isStored(accountID) || !isStored(apiToken)) return missingCredentials;
    if (!PagesDeployer::isValidProjectName(project.pagesProjectName))
        return std::string(PagesDeployer::invalidNameMessage);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> AppModel::deployRefusal(const Project& project) const {
    return refusal(credential(Keychain::Key::cloudflareAccountID),
                   credential(Keychain::Key::cloudflareAPIToken), project);
}

AppModel::Work AppModel::deployWork(const UUID& id) {
    return [id, options = options_](JobContext& job) {
        auto start = job.onMain([&](AppModel& model) -> std::optional<DeployStart> {
            auto project = model.project(id);
            if (!project) return std::nullopt;
            auto accountID = model.credential(Keychain::Key::cloudflareAccountID);
            auto apiToken = model.credential(Keychain::Key::cloudflareAPIToken);
            if (auto refused = refusal(accountID, apiToken, *project)) throw AppError(*refused);
            return DeployStart{*project, model.store().siteDirectory(id), {*accountID, *apiToken}};
        });
        if (!start) return;  // deleted meanwhile: nothing to do
        Deploy(job, std::move(*start), options).run();
    };
}

std::string AppModel::exportFolderName(std::string_view projectName) {
    std::string name;
    for (char c : projectName) {
        auto byte = static_cast<unsigned char>(c);
        name += (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) ? '-' : c;
    }
    // A leading dot would hide the copy, and "." or ".." would name a folder that exists.
    name.erase(0, name.find_first_not_of(".-"));
    if (name.size() > maxExportNameBytes) {
        std::size_t end = maxExportNameBytes;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        name.resize(end);
    }
    return name.empty() ? "site" : name;
}

std::optional<fs::path> AppModel::exportSite(const UUID& id, const fs::path& folder) {
    auto found = project(id);
    if (!found) return std::nullopt;
    try {
        fs::path target = freeTarget(folder, exportFolderName(found->pagesProjectName) + "-site");
        copyFolder(store_.siteDirectory(id), target);
        return target;
    } catch (const std::exception& error) {
        setErrorMessage("Export failed: " + describe(error));
        return std::nullopt;
    }
}

}  // namespace mossferry
