// The built tool on a real file system that fills up: a small tmpfs mounted in a private mount
// namespace (so nothing outside the test sees it), which needs root; skipped otherwise.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;

/// Creates a project, fills the disk, then tries to change it and to create another; each
/// command's exit status, output and errors land in the results folder, with what the disk
/// then holds.
const char* script = R"(
set -u
m=$MOSSFERRY; d=$DATA; r=$RESULTS
export XDG_DATA_HOME=$d HOME=$d DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus
run() { name=$1; shift; "$m" "$@" >"$r/$name.out" 2>"$r/$name.err"; echo $? >"$r/$name.status"; }
run created new example.com --i-own-this-site
id=$(head -c 36 "$r/created.out")
cp "$d/Mossferry/Projects/$id/project.json" "$r/before.json"
dd if=/dev/zero of="$d/filler" bs=4096 2>/dev/null
run set set "$id" --name renamed --pages 9
run second new example.org --i-own-this-site
ls -A "$d/Mossferry/Projects" >"$r/folders"
cp "$d/Mossferry/Projects/$id/project.json" "$r/after.json"
run list list
)";

TEST(FullTmpfsTest, ChangesThatDoNotFitFailAndLeaveTheDiskAsItWas) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    test::TempDir data, results;
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", data.path().c_str(), "tmpfs", 0, "size=512k") != 0)
            _exit(77);
        setenv("MOSSFERRY", MOSSFERRY_BINARY, 1);
        setenv("DATA", data.path().c_str(), 1);
        setenv("RESULTS", results.path().c_str(), 1);
        execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const auto result = [&](const std::string& name) {
        return std::tuple(test::readFile(results.path() / (name + ".status")), test::readFile(results.path() / (name + ".out")),
                          test::readFile(results.path() / (name + ".err")));
    };
    const auto [createdStatus, createdOut, createdErr] = result("created");
    ASSERT_EQ(createdStatus, "0\n") << createdErr;
    const std::string id = createdOut.substr(0, 36);

    const std::string noSpace = "No space left on device\n";
    const auto [setStatus, setOut, setErr] = result("set");
    EXPECT_EQ(setStatus, "1\n");
    EXPECT_EQ(setOut, "");
    EXPECT_TRUE(setErr.starts_with("Couldn't save project: Couldn't write ")) << setErr;
    EXPECT_TRUE(setErr.ends_with(noSpace)) << setErr;
    EXPECT_EQ(test::readFile(results.path() / "after.json"), test::readFile(results.path() / "before.json"));

    const auto [secondStatus, secondOut, secondErr] = result("second");
    EXPECT_EQ(secondStatus, "1\n");
    EXPECT_EQ(secondOut, "");
    EXPECT_TRUE(secondErr.ends_with(noSpace)) << secondErr;
    // Only the first project's folder: the second left none to be listed as damaged.
    EXPECT_EQ(test::readFile(results.path() / "folders"), id + "\n");
    const auto [listStatus, listOut, listErr] = result("list");
    EXPECT_EQ(listStatus, "0\n");
    EXPECT_EQ(listErr, "");
    EXPECT_EQ(listOut.substr(0, 36), id);
}

}  // namespace
}  // namespace mossferry
