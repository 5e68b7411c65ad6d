#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "core/common/UniqueFD.h"

namespace mossferry {

/// Watches the subfolders of one folder (each project's folder in the projects folder) for one
/// file in them (its document) being written or replaced, and for subfolders that appear or
/// go, with inotify on a thread of its own. Hidden subfolders are left out. It says only
/// which subfolder to look at again; the listener reads what is there now. Watches nothing
/// when the folder does not exist or inotify is not available.
class FolderWatcher {
public:
    /// Hears, on the watcher's thread, the name of a subfolder whose file may have changed,
    /// or which appeared or went. Also called once for each subfolder holding the file that
    /// appears after the watch began.
    using Changed = std::function<void(const std::string& subfolder)>;

    FolderWatcher(std::filesystem::path folder, std::string fileName, Changed changed);
    /// Stops watching and joins its thread; no call is made after it returns.
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

private:
    void run(std::stop_token stop);
    /// Reads and handles the events waiting; false when the descriptor failed.
    bool readEvents();
    void watchSubfolder(const std::string& name, bool announce);
    void watchAll();

    const std::filesystem::path folder_;
    const std::string fileName_;
    const Changed changed_;
    UniqueFD inotify_;
    UniqueFD wake_;                            // written to stop the thread
    int rootWatch_ = -1;
    std::map<int, std::string> subfolders_;    // watcher's thread: watch descriptor to name
    std::jthread thread_;                      // last: joined before the state above goes
};

}  // namespace mossferry
