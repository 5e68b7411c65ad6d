// The site's image sizes made by a real assembly: 200 photographs of 2400×1600 (about 1 MB
// each, made with libvips from noise and gradients so that they compress like photographs) on
// 20 rebuilt pages, assembled once (every size made) and then again with nothing changed.
//
// Run on 4 cores: `taskset -c 0-3 build/bench/image_pipeline_bench`. The photographs are made
// by this process; the assembly runs in a child process, so that its peak memory (the child's
// maximum resident set) is the pipeline's own. Targets: first assembly under 60 s with peak
// memory under 500 MB; the second under 2 s.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/flows/SiteAssembly.h"
#include "core/common/FileSystem.h"
#include "core/project/ProjectStore.h"
#include "fakes/Photograph.h"
#include "support/TestSupport.h"

extern char** environ;

namespace mossferry {
namespace {

namespace fs = std::filesystem;
int photos = 200;  // another count may be given as the one argument
constexpr int perPage = 10;

std::string address(int i) { return "https://images.squarespace-cdn.com/content/v1/5c/" + std::to_string(i) + "/photo.jpg"; }
std::string local(int i) {
    char hash[16];
    std::snprintf(hash, sizeof hash, "%010d", i);
    return std::string("/assets/") + hash + "-photo-" + std::to_string(i) + ".jpg";
}

Project benchProject() {
    Project project = Project::fromSourceURL(test::url("https://www.harbour-bakery.test/"));
    project.pagesProjectName = "harbour";
    project.design = DesignSystem{"img{max-width:100%;height:auto}", "<header>Harbour</header>", "<footer>F</footer>", "", ""};
    for (int page = 0; page < photos / perPage; ++page) {
        const std::string path = page == 0 ? "/" : "/page-" + std::to_string(page);
        PageCapture capture = test::pageCapture("https://www.harbour-bakery.test" + path, path);
        BuiltPage built{path, "Page " + std::to_string(page), "", "", "", "", ""};
        for (int i = page * perPage; i < (page + 1) * perPage; ++i) {
            capture.assetURLs.push_back(test::url(address(i)));
            capture.reducedHTML += "<img src=\"" + address(i) + "\" alt=\"Photo\" data-w=\"" + std::to_string(300 + i) + "\">";
            built.bodyHTML += "<figure><img src=\"" + address(i) + "\" alt=\"Photo " + std::to_string(i) + "\"></figure>";
            project.assetMap[address(i)] = local(i);
        }
        project.captures.push_back(capture);
        project.builtPages[path] = built;
    }
    return project;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

int measure(const fs::path& root) {
    const ProjectStore store(root);
    const Project project = benchProject();
    FileSystem::createFolders(store.directory(project.id));
    fs::rename(root / "site", store.siteDirectory(project.id));
    const auto start = std::chrono::steady_clock::now();
    SiteAssembly::write(project, {}, store);
    const auto first = std::chrono::steady_clock::now();
    SiteAssembly::write(project, {}, store);
    const auto again = std::chrono::steady_clock::now();
    std::uintmax_t bytes = 0, files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(store.siteDirectory(project.id) / "assets"))
        if (entry.is_regular_file() && entry.path().parent_path().filename().string().size() == 16)
            bytes += entry.file_size(), ++files;
    std::printf("first assembly: %.2f s\nassembling again: %.3f s\nsizes made: %ju files, %.1f MB\n",
                seconds(first - start), seconds(again - first), files, static_cast<double>(bytes) / 1e6);
    return 0;
}

}  // namespace
}  // namespace mossferry

int main(int argc, char** argv) {
    using namespace mossferry;
    if (argc == 4 && std::strcmp(argv[1], "--measure") == 0) {
        photos = std::atoi(argv[3]);
        return measure(argv[2]);
    }
    if (argc == 2) photos = std::max(perPage, std::atoi(argv[1]) / perPage * perPage);
    test::TempDir folder;
    const fs::path site = folder.path() / "site";
    std::uintmax_t total = 0;
    for (int i = 0; i < photos; ++i) {
        const std::string bytes = photograph(2400, 1600, "bench photo " + std::to_string(i));
        total += bytes.size();
        test::writeFile(site / local(i).substr(1), bytes);
    }
    std::printf("%d photographs of 2400x1600, %.2f MB on average; %ld processors\n", photos,
                static_cast<double>(total) / photos / 1e6, sysconf(_SC_NPROCESSORS_ONLN));
    std::string root = folder.path().string();
    std::string count = std::to_string(photos);
    char* args[] = {argv[0], const_cast<char*>("--measure"), root.data(), count.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, args, environ) != 0) return 1;
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::printf("peak memory of the assembly: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
