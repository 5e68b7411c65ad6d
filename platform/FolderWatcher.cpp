/*
 * Turns inotify events for one folder and its direct subfolders into calls that name the subfolder
 * to look at again. The constructor sets the watches, then starts a thread that sleeps in poll on
 * two descriptors, inotify and an eventfd. Events on the root add watches for new subfolders,
 * while events inside a subfolder are reported only when they name the watched file. The
 * destructor writes to the eventfd to end the thread.
 */
#include "platform/FolderWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace mossferry {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t rootEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
// The file is replaced by a rename or written in place; its removal counts too.
constexpr std::uint32_t subfolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

bool isHidden(const std::string& name) { return name.empty() || name.front() == '.'; }

}  // namespace

FolderWatcher::FolderWatcher(fs::path folder, std::string fileName, Changed changed)
    : folder_(std::move(folder)),
      fileName_(std::move(fileName)),
      changed_(std::move(changed)),
      inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!inotify_ || !wake_) return;
    // Set before the scan in watchAll: a subfolder created in between then shows up in the scan or
    // as an event, where the other order could miss it.
    rootWatch_ = ::inotify_add_watch(inotify_.get(), folder_.c_str(), rootEvents);
    if (rootWatch_ < 0) return;
    watchAll();
    // Started last, so subfolders_ is already filled and needs no lock: from here on only this
    // thread touches it.
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

FolderWatcher::~FolderWatcher() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    const std::uint64_t one = 1;
    // poll waits without a time limit, so the stop request alone would not wake the thread and
    // join would hang.
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

void FolderWatcher::watchAll() {
    std::error_code error;
    for (fs::directory_iterator entry(folder_, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code kind;
        if (entry->is_directory(kind)) watchSubfolder(entry->path().filename().string(), false);
    }
}

void FolderWatcher::watchSubfolder(const std::string& name, bool announce) {
    if (isHidden(name)) return;
    const int watch = ::inotify_add_watch(inotify_.get(), (folder_ / name).c_str(), subfolderEvents);
    // A folder already watched gets the same descriptor back, so after a rename the entry takes
    // the new name.
    if (watch >= 0) subfolders_[watch] = name;
    // The file may have been written before the watch began.
    if (announce) changed_(name);
}

void FolderWatcher::run(std::stop_token stop) {
    pollfd fds[] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    while (!stop.stop_requested()) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0 && !readEvents()) return;
    }
}

bool FolderWatcher::readEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
        if (length < 0) return errno == EAGAIN || errno == EINTR;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Advanced here because the continue below would skip a later step; len includes the
            // name's padding, so a 16-byte header with len 16 moves at by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len > 0 ? std::string(event->name) : std::string();
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: every subfolder may have changed.
                for (const auto& [watch, subfolder] : subfolders_) changed_(subfolder);
            } else if (event->wd == rootWatch_) {
                if (!(event->mask & IN_ISDIR) || isHidden(name)) continue;
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) watchSubfolder(name, true);
                else changed_(name);
            } else if (event->mask & IN_IGNORED) {
                subfolders_.erase(event->wd);
            } else if (name == fileName_) {
                if (auto found = subfolders_.find(event->wd); found != subfolders_.end()) changed_(found->second);
            }
        }
    }
}

}  // namespace mossferry
