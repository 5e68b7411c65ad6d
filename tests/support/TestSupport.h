#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/net/URL.h"
#include "core/project/Project.h"

namespace mossferry::test {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
/// A URL the test knows to be valid; throws when it is not.
URL url(std::string_view text);
/// A captured page at `address` whose path and original path are both `path`, in language
/// "en", with every other field empty; tests fill in what they need.
PageCapture pageCapture(std::string_view address, const std::string& path);
/// Whether `path` has the form of a downloaded asset's site path: "/assets/" + 16 hex digits
/// + "/" + name + "." + extension, as new downloads are named, or "/assets/" + 10 hex digits
/// + optional "-name" + "." + extension, as stored projects hold them.
bool isAssetPath(std::string_view path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
/// A valid 1 x 1 PNG image, for fixture sites that serve images.
const std::string& onePixelPNG();
/// `bytes` compressed as one gzip member (as a server sends a gzip-encoded body, or a
/// ".gz" file holds it).
std::string gzip(std::string_view bytes);

}  // namespace mossferry::test

#include <map>
#include <optional>
#include <vector>

namespace mossferry::test {

struct ProcessResult {
    int status = -1;  ///< exit status, or 128 + signal
    std::string out;
    std::string err;
};

/// A program started in the background, its output going to files; killed and reaped if
/// still running when dropped.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    std::string out() const;  ///< what it wrote to standard output so far
    std::string err() const;  ///< what it wrote to standard error so far
    void signal(int number) const;
    /// Waits for it to end; the exit status, or 128 + signal.
    int wait();
    /// Whether it has ended, without waiting; `wait` then returns at once.
    bool hasEnded();

private:
    TempDir io_;
    int pid_ = -1;
    std::optional<int> status_;
};

/// One process as /proc/<pid>/stat describes it.
struct ProcessInfo {
    int pid = 0;
    std::string command;
    char state = 0;
    int parent = 0;
    int group = 0;
};

/// Every process on the machine; one that ends while it is read is left out.
std::vector<ProcessInfo> processes();
/// Live (not zombie) browser processes whose parent is this test process.
std::vector<int> browserChildren();

/// Runs `program` with `args`, the current environment plus `env`, and `input` on its
/// standard input; waits for it to end.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         const std::string& input = "");

/// Everything in an HTML document that would make a browser fetch from anywhere but the
/// document itself: addresses in attributes (href, src, srcset, action, ...) that are neither
/// "data:" nor in-page anchors, url(...) and @import in styles, event handlers, and elements
/// that load by nature (script, link, iframe, object, embed, base, video, audio, source,
/// a refreshing meta). Read with libxml2's HTML parser; empty when there is none.
std::vector<std::string> outsideReferences(std::string_view html);

}  // namespace mossferry::test
