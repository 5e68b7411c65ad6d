#pragma once
#include <optional>
#include <string>

#include "app/model/Job.h"
#include "core/common/UUID.h"
#include "core/project/Project.h"

namespace mossferry {

struct AppModelOptions;

/// The deploy of one project to Cloudflare Pages: the checks below, the site folder
/// rewritten from the project, the Pages project made sure of, the contact-form settings
/// stored on it, the changed files uploaded, and the deployment's two addresses saved on the
/// project. Ends quietly when the project is gone.
class DeployFlow {
public:
    static constexpr const char* title = "Deploying to Cloudflare Pages";

    explicit DeployFlow(UUID id) : id_(id) {}

    /// Why a deploy of `project` would be refused before any request (no Cloudflare account
    /// ID or API token stored, then an invalid Pages project name), or nothing. Reads the
    /// stored credentials through the model's options.
    static std::optional<std::string> refusal(const AppModelOptions& options, const Project& project);

    /// The deploy as the model's job.
    Job job() const;
    void run(JobContext& job) const;

private:
    UUID id_;
};

}  // namespace mossferry
