#include "platform/ChromiumProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "core/common/Error.h"

extern char** environ;

namespace mossferry {

namespace {

using namespace std::chrono_literals;

AppError startError(std::string_view what, int error) {
    return AppError("Couldn't start the browser: " + std::string(what) + " (" +
                    std::strerror(error) + ").");
}

/// Moves `fd` to a number above 4, so that placing the pipe ends on 3 and 4 in the child
/// never overwrites one end with the other.
UniqueFD aboveFour(UniqueFD fd) {
    // A host with only 0 to 2 open gets 3 and 4 for its first pipe; each is then copied to the
    // lowest free number from 5 upwards.
    if (fd.get() > 4) return fd;
    const int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, 5);
    if (moved < 0) throw startError("no file descriptor for its pipe", errno);
    return UniqueFD(moved);
}

std::pair<UniqueFD, UniqueFD> makePipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of other children the host starts; the copies that dup2
    // places on 3 and 4 lack the flag and so stay open in the browser.
    if (pipe2(fds, O_CLOEXEC) != 0) throw startError("no pipe", errno);
    // Both ends get an owner before `aboveFour` can throw, so a failure on one does not leak the
    // other.
    UniqueFD read(fds[0]), write(fds[1]);
    return {aboveFour(std::move(read)), aboveFour(std::move(write))};
}

constexpr std::string_view profilePrefix = "mossferry-chromium-";

/// The owner's process id in a profile folder's name ("mossferry-chromium-<pid>-XXXXXX").
std::optional<pid_t> profileOwner(std::string_view name) {
    // For "mossferry-chromium-4242-Ab12Cd" the rest after the prefix is "4242-Ab12Cd": the dash is
    // at 4 and 11 - 4 - 1 = 6 characters follow it, so the owner is 4242.
    if (!name.starts_with(profilePrefix)) return std::nullopt;
    name.remove_prefix(profilePrefix.size());
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() - dash - 1 != 6)
        return std::nullopt;
    // At most nine digits get here, so the value stays below 1,000,000,000 and cannot overflow a
    // 32-bit id.
    pid_t pid = 0;
    for (const char digit : name.substr(0, dash)) {
        if (digit < '0' || digit > '9') return std::nullopt;
        pid = pid * 10 + (digit - '0');
    }
    return pid > 0 ? std::optional(pid) : std::nullopt;
}

/// Whether a process with this id exists, whoever owns it (zombies count: not yet reaped).
bool processExists(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

std::filesystem::path makeProfileFolder() {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    ChromiumProcess::removeAbandonedProfiles(base);
    // The owner's id in the name tells a later run whether the folder is still in use.
    std::string pattern = (base / (std::string(profilePrefix) + std::to_string(getpid()) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards; the folder
    // is open to this user only.
    if (!mkdtemp(pattern.data())) throw startError("no profile folder in " + base.string(), errno);
    return pattern;
}

/// The browser's environment: ours, with the temporary folder inside the profile, so that
/// what the browser keeps there (its singleton socket's "org.chromium.Chromium.*" folder)
/// goes with the profile, also when the browser was killed. A profile path too long for a
/// socket address beneath it keeps the usual temporary folder.
std::vector<std::string> browserEnvironment(const std::filesystem::path& profile) {
    constexpr std::size_t socketPathLimit = 107, socketBeneath = sizeof("/org.chromium.Chromium.XXXXXX/SingletonSocket");
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable)
        if (!std::string_view(*variable).starts_with("TMPDIR=")) variables.emplace_back(*variable);
    const auto temporary = profile / "tmp";
    std::error_code error;
    if (temporary.string().size() + socketBeneath <= socketPathLimit && std::filesystem::create_directory(temporary, error))
        variables.push_back("TMPDIR=" + temporary.string());
    else if (const char* inherited = std::getenv("TMPDIR"))
        variables.push_back(std::string("TMPDIR=") + inherited);
    return variables;
}

// Destroys the actions on every way out of `spawn`, including the throw after a failed start.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

/// Own process group (so its helpers can be ended together), no inherited signal mask, and
/// default handling for the signals a host program commonly ignores or catches.
void configure(SpawnAttributes& spawn) {
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, signal);
    // Group 0 means a new group whose id is the child's own process id; `endProcessGroup` relies
    // on this when it signals `-pid_`.
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
    posix_spawnattr_setsigmask(&spawn.attributes, &empty);
    posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    // The three settings above take effect only when their flags are set here.
    posix_spawnattr_setflags(&spawn.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

/// A /proc status file (its size reads as 0, so it is read until its end).
std::string procStat(const std::filesystem::path& path) {
    UniqueFD file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    char chunk[512];
    ssize_t count;
    // A file that cannot be opened, such as that of a process that has just ended, gives an empty
    // text, which the caller skips.
    while (file && (count = ::read(file.get(), chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(count));
    return text;
}

}  // namespace

void ChromiumProcess::removeAbandonedProfiles(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto owner = profileOwner(entry->path().filename().string());
        // When the owner's id has been taken by another process, the folder stays until a sweep
        // finds that id free.
        if (!owner || processExists(*owner)) continue;
        struct stat status {};
        // Only real folders of this user; a link or someone else's folder is not ours to remove.
        if (lstat(entry->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
            continue;
        // A separate error code: a failed removal stored in `error` would end the loop and leave
        // the remaining folders unvisited.
        std::error_code ignored;
        std::filesystem::remove_all(entry->path(), ignored);
    }
}

bool ChromiumProcess::groupHasLiveProcess(pid_t group) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const auto name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = procStat(entry->path() / "stat");
        // The command name may itself hold spaces and parentheses, so the fields are counted from
        // the last ")": "77 (a) b) S 1 42" gives state S, parent 1 and group 42.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the command: state, parent, process group.
        char state = 0;
        int parent = 0, processGroup = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &processGroup) != 3) continue;
        if (processGroup == group && state != 'Z' && state != 'X') return true;
    }
    return false;
}

ChromiumProcess::ChromiumProcess(const std::filesystem::path& executable,
                                 const std::vector<std::string>& arguments)
    : profile_(makeProfileFolder()) {
    // The destructor does not run for an object whose constructor throws, so the profile folder
    // has to be removed here.
    try {
        auto withProfile = arguments;
        withProfile.push_back("--user-data-dir=" + profile_.string());
        spawn(executable, std::move(withProfile));
    } catch (...) {
        terminate(0ms);
        throw;
    }
}

ChromiumProcess::~ChromiumProcess() { terminate(0ms); }

void ChromiumProcess::spawn(const std::filesystem::path& executable, std::vector<std::string> arguments) {
    auto [commandRead, commandWrite] = makePipe();
    auto [messageRead, messageWrite] = makePipe();
    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files.actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, commandRead.get(), 3);
    posix_spawn_file_actions_adddup2(&files.actions, messageWrite.get(), 4);
    posix_spawn_file_actions_addclosefrom_np(&files.actions, 5);
    SpawnAttributes attributes;
    configure(attributes);

    arguments.insert(arguments.begin(), executable.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    auto environment = browserEnvironment(profile_);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const int error = posix_spawn(&pid_, executable.c_str(), &files.actions, &attributes.attributes,
                                  argv.data(), envp.data());
    if (error != 0) {
        pid_ = -1;
        throw startError("couldn't run " + executable.string(), error);
    }
    commandWriter_ = std::move(commandWrite);
    messageReader_ = std::move(messageRead);
}

bool ChromiumProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped_) {
        int status = 0;
        const pid_t result = waitpid(pid_, &status, WNOHANG);
        // Any error but an interruption, such as ECHILD when the host has reaped the child
        // already, means there is nothing left to wait for. A limit of 0 still makes one check.
        if (result == pid_ || (result < 0 && errno != EINTR)) reaped_ = true;
        else if (std::chrono::steady_clock::now() >= deadline) return false;
        else std::this_thread::sleep_for(5ms);
    }
    return true;
}

void ChromiumProcess::endProcessGroup() {
    // Helpers (zygotes, renderers, GPU, network) share the browser's group; the group id stays
    // taken while any of them exists, so it cannot name someone else's processes.
    if (kill(-pid_, SIGKILL) != 0) return;
    // Orphaned helpers are reaped by init, which may take its time; a zombie is already gone.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (groupHasLiveProcess(pid_) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
}

void ChromiumProcess::terminate(std::chrono::milliseconds grace) {
    if (ended_) return;
    ended_ = true;
    commandWriter_.reset();
    messageReader_.reset();
    if (pid_ > 0 && !reaped_) {
        // With a grace of 0 a running child gets SIGTERM at once, then two seconds, then SIGKILL.
        // The long last wait is there to reap it and normally ends quickly.
        if (!waitForExit(grace)) {
            kill(pid_, SIGTERM);
            if (!waitForExit(2s)) {
                kill(pid_, SIGKILL);
                waitForExit(std::chrono::hours(1));
            }
        }
    }
    // Also done when the browser exited by itself, because its helpers may outlive it.
    if (pid_ > 0) endProcessGroup();
    // The folder goes last, since a process that still runs could write files into it during the
    // removal.
    if (!profile_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(profile_, error);
        if (error) {
            std::this_thread::sleep_for(100ms);
            std::filesystem::remove_all(profile_, error);
        }
    }
}

std::optional<std::filesystem::path> ChromiumProcess::findExecutable(std::string_view name) {
    const auto runnable = [](const std::filesystem::path& path) {
        std::error_code error;
        // Folders usually carry the execute permission too, so the check for a regular file is
        // needed to leave them out.
        return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        if (runnable(name)) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = folders.find(':');
        const auto folder = folders.substr(0, colon);
        // An empty entry in PATH means the current folder: "/opt/bin::/usr/bin" tries /opt/bin,
        // then ".", then /usr/bin.
        const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        if (runnable(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

}  // namespace mossferry
