#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace mossferry {

/// The static host's own local server, `wrangler pages dev` from npm (installed into
/// tests/worker by scripts/setup.sh), serving one site folder on 127.0.0.1: the same asset
/// server Cloudflare Pages runs, with the folder's `_redirects`, `_headers` and `_worker.js`.
/// It never reaches the network: no telemetry, no update check, no request-metadata fetch,
/// no account. Started in a process group of its own, which is ended with everything in it
/// (the runtime it starts outlives its wrapper otherwise).
class WranglerPagesDev {
public:
    /// Starts serving `siteFolder` and waits until it says it is ready. Throws
    /// `std::runtime_error` with its output when it cannot start.
    explicit WranglerPagesDev(const std::filesystem::path& siteFolder);
    ~WranglerPagesDev();
    WranglerPagesDev(const WranglerPagesDev&) = delete;
    WranglerPagesDev& operator=(const WranglerPagesDev&) = delete;

    int port() const { return port_; }
    /// "http://127.0.0.1:PORT", without a trailing slash.
    std::string baseURL() const;
    /// What it has written so far.
    std::string output() const;

    /// The wrangler script of the tests' npm folder.
    static std::filesystem::path script();

private:
    void stop();

    test::TempDir work_;
    pid_t group_ = -1;
    int port_ = 0;
};

}  // namespace mossferry
