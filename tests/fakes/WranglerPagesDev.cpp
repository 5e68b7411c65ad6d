#include "fakes/WranglerPagesDev.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace mossferry {

namespace {

using namespace std::chrono_literals;

/// A port nothing listens on now, for the server to take.
int freePort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

/// The environment it runs in: this one without any Cloudflare account setting, with every
/// feature that would reach the network turned off, and its own home for its files.
std::vector<std::string> environment(const std::filesystem::path& home) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = text.substr(0, equals);
        if (name.starts_with("CLOUDFLARE_") || name.starts_with("CF_") || name.starts_with("WRANGLER_")) continue;
        values[name] = text.substr(equals + 1);
    }
    values["HOME"] = home.string();
    values["XDG_CONFIG_HOME"] = (home / "config").string();
    values["WRANGLER_SEND_METRICS"] = "false";
    values["WRANGLER_SEND_ERROR_REPORTS"] = "false";
    values["WRANGLER_HIDE_BANNER"] = "true";  // the banner checks the registry for a newer version
    values["CLOUDFLARE_CF_FETCH_ENABLED"] = "false";  // the request metadata comes from a web service
    values["npm_config_registry"] = "http://127.0.0.1:9/";  // any other version check goes nowhere
    values["NO_UPDATE_NOTIFIER"] = "1";
    values["CI"] = "true";  // never waits for an answer on a terminal
    std::vector<std::string> result;
    for (const auto& [name, value] : values) result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::filesystem::path WranglerPagesDev::script() {
    return std::filesystem::path(MOSSFERRY_FIXTURES) / ".." / "worker" / "node_modules" / "wrangler" / "bin" /
           "wrangler.js";
}

WranglerPagesDev::WranglerPagesDev(const std::filesystem::path& siteFolder) {
    if (!std::filesystem::exists(script()))
        throw std::runtime_error("wrangler is not installed at " + script().string() + ": run scripts/setup.sh");
    port_ = freePort();
    // Its runtime reads the compatibility date; the newest this runtime knows keeps it working
    // whatever the machine's clock says.
    std::vector<std::string> arguments = {"node", script().string(), "pages", "dev", siteFolder.string(),
                                          "--ip", "127.0.0.1", "--port", std::to_string(port_),
                                          "--compatibility-date", "2026-04-26", "--log-level", "info"};
    auto env = environment(work_.path());
    auto argv = pointers(arguments);
    auto envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (work_.path() / "output.log").string();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, work_.path().c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, "node", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) throw std::runtime_error(std::string("could not start node: ") + std::strerror(failed));
    group_ = pid;
    // Ready once it says so; a generous bound only ends a server that never comes up.
    const std::string ready = "Ready on http://127.0.0.1:" + std::to_string(port_);
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (output().find(ready) == std::string::npos) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            group_ = -1;
            throw std::runtime_error("wrangler pages dev ended:\n" + output());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error("wrangler pages dev did not get ready:\n" + output());
        }
        std::this_thread::sleep_for(50ms);
    }
}

WranglerPagesDev::~WranglerPagesDev() { stop(); }

void WranglerPagesDev::stop() {
    if (group_ <= 0) return;
    // The whole group: the runtime it started stays up when only the wrapper ends.
    ::kill(-group_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int status = 0;
    bool reaped = false;
    while (!(reaped = ::waitpid(group_, &status, WNOHANG) == group_) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Whatever of the group is still there once its leader has gone, or did not go.
    ::kill(-group_, SIGKILL);
    if (!reaped) ::waitpid(group_, &status, 0);
    group_ = -1;
}

std::string WranglerPagesDev::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string WranglerPagesDev::output() const {
    try {
        return test::readFile(work_.path() / "output.log");
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace mossferry
