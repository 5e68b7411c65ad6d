#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/render/PageRenderer.h"
#include "core/common/Settings.h"
#include "core/net/HTTPTransport.h"
#include "core/net/Sleeper.h"
#include "core/project/Keychain.h"
#include "core/project/ProjectStore.h"

namespace mossferry {

/// The services an `AppModel` and its flows are made with. Fixed for the model's life; the
/// defaults are the production ones, and tests replace them with their fakes.
struct AppModelOptions {
    /// The process-wide production transport, as a shared pointer that owns nothing.
    static std::shared_ptr<HTTPTransport> sharedTransport();

    /// Opens the projects folder; the default is the user's data folder.
    std::function<ProjectStore()> openStore = [] { return ProjectStore::appDefault(); };
    /// Where projects go for this run when the projects folder cannot be opened.
    std::filesystem::path fallbackRoot = std::filesystem::temp_directory_path() / "Mossferry";
    /// Every request the flows make themselves. Tests pass one whose host map points at
    /// their loopback fakes.
    std::shared_ptr<HTTPTransport> transport = sharedTransport();
    /// The crawl's browser; tests add host-resolver rules for their fixture sites.
    WebViewOptions browser{};
    PageRenderer::Timing rendererTiming{};
    /// Reads a stored credential; tests pass their own keys instead of the keychain's.
    std::function<std::optional<std::string>(Keychain::Key)> readCredential = Keychain::get;
    /// The Anthropic API base address; tests point it at their loopback fake.
    std::string anthropicBaseURL = Settings::anthropicBaseURL;
    /// The pause between retries of the Claude and Cloudflare clients; tests pass one that
    /// returns at once.
    std::shared_ptr<Sleeper> retrySleeper = MonotonicSleeper::shared();
    /// The Cloudflare API base address with "/client/v4"; tests point it at their loopback fake.
    std::string cloudflareAPIBase = Settings::cloudflareAPIBase;
    /// Whether the model watches the projects folder and takes in the projects other
    /// processes create, change and delete. The command-line tool, which runs one command,
    /// does without.
    bool watchProjects = true;
};

}  // namespace mossferry
