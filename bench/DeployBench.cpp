// Deploying a site folder to the fake Cloudflare API on a loopback port. The fake runs in a
// child process (this program started with --serve-fake), so that its work and memory do not
// count as the deployer's.
//
// BM_FirstDeploy/1 and /3: a 2,000-file site to a fresh service (everything is uploaded), one
// upload batch at a time and three at once.
// BM_FirstDeploySmallFiles/1 and /3: a 2,000-file site of 27 MB to a fresh service, with one
// upload batch at a time against three at once.
// BM_SecondDeploy: the same site again (nothing is uploaded; the deployment is still made).
// Both report the number of requests and the bytes sent. BM_CollectFiles times the reading and
// hashing alone, the part of every run that does not depend on the service.
// `--peak-memory` instead deploys a folder of 300 MB of assets once and prints how far the
// peak resident size rose, against the largest upload request times the batches in flight: the
// deployer reads each batch's files only while sending it, so the rise should stay within about
// twice that.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/deploy/PagesDeployer.h"
#include "core/net/HTTPTransport.h"
#include "fakes/FakeCloudflareAPI.h"

namespace {

using namespace mossferry;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* accountID = "bench-account";
constexpr const char* apiToken = "bench-token";
constexpr const char* projectName = "bench-site";

// The fake service in a child process.

/// Serves the fake until standard input closes; its first output line is the API base.
int serveFake() {
    FakeCloudflareAPI fake(accountID, apiToken);
    fake.addProject(projectName);
    std::cout << fake.apiBase() << std::endl;
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

/// This program run again with --serve-fake; stopped when dropped.
class FakeProcess {
public:
    FakeProcess() {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            const char* args[] = {"deploy_bench", "--serve-fake", nullptr};
            ::execv("/proc/self/exe", const_cast<char* const*>(args));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        toChild_ = input[1];
        std::string line;
        char c = 0;
        while (::read(output[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(output[0]);
        if (line.empty()) throw std::runtime_error("the fake service did not start");
        apiBase_ = line;
    }
    ~FakeProcess() {
        ::close(toChild_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    FakeProcess(const FakeProcess&) = delete;
    FakeProcess& operator=(const FakeProcess&) = delete;
    const std::string& apiBase() const { return apiBase_; }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    std::string apiBase_;
};

/// Passes requests on and counts them and their bytes.
class CountingTransport : public HTTPTransport {
public:
    HTTPDataResult data(const HTTPRequest& request, std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            ++requests;
            const std::size_t size = request.body ? request.body->size() : 0;
            bytesSent += size;
            if (request.url.ends_with("/pages/assets/upload")) {
                ++uploads;
                largestUpload = std::max(largestUpload, size);
            }
        }
        return inner_.data(request, stop);
    }
    HTTPLinesResult lines(const HTTPRequest& request, std::stop_token stop) override {
        return inner_.lines(request, stop);
    }
    void reset() { requests = uploads = bytesSent = largestUpload = 0; }

    std::size_t requests = 0, uploads = 0, bytesSent = 0, largestUpload = 0;

private:
    URLSessionTransport inner_;
    std::mutex mutex_;
};

// Site folders.

/// A scratch folder removed at exit.
class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "deploy-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

/// `size` random bytes, written in small pieces so that making the folder leaves the
/// allocator as a fresh process would have it.
void writeBytes(const fs::path& path, std::size_t size, std::mt19937_64& random) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::array<std::uint64_t, 8192> piece{};
    for (std::size_t left = size; left > 0;) {
        for (auto& word : piece) word = random();
        const std::size_t count = std::min(left, sizeof piece);
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(count));
        left -= count;
    }
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string pageHTML(int page, std::size_t length) {
    std::string html = "<!doctype html><html lang=\"en\"><head><title>Page " + std::to_string(page) +
                       "</title><link rel=\"stylesheet\" href=\"/site.css\"></head><body><main>";
    while (html.size() < length) {
        html += "<section><h2>Section of page " + std::to_string(page) +
                "</h2><p>Hand-made linen clothing from Zürich, made to last. <a href=\"/shop/\">Shop</a></p>"
                "<img src=\"/assets/0a1b2c3d4e-photo.jpg\" alt=\"\"></section>";
    }
    return html + "</main><script src=\"/site.js\"></script></body></html>";
}

/// 2,000 files: 500 pages of 8 to 40 KB, 1,492 images of 10 to 150 KB (random bytes, as
/// compressed images are), and the stylesheet, script and control files of a built site.
const fs::path& twoThousandFileSite() {
    static Scratch scratch;
    static bool written = false;
    if (written) return scratch.path();
    std::mt19937_64 random(42);
    const fs::path root = scratch.path();
    for (int page = 0; page < 500; ++page) {
        const fs::path folder = page == 0 ? root : root / ("page-" + std::to_string(page));
        writeText(folder / "index.html", pageHTML(page, 8000 + static_cast<std::size_t>(random() % 32000)));
    }
    for (int image = 0; image < 1492; ++image) {
        writeBytes(root / "assets" / (std::to_string(image) + "-photo.jpg"), 10000 + random() % 140000, random);
    }
    writeText(root / "site.css", std::string(30000, 'a'));
    writeText(root / "site.js", "document.documentElement.classList.add('js');");
    writeText(root / "404.html", pageHTML(404, 5000));
    writeText(root / "sitemap.xml", "<urlset></urlset>");
    writeText(root / "robots.txt", "User-agent: *\n");
    for (const char* extra : {"assets/icon.ico", "assets/font.woff2", "assets/brochure.pdf"}) {
        writeBytes(root / extra, 50000, random);
    }
    writeText(root / "_redirects", "/old /new 301\n");
    writeText(root / "_routes.json", R"({"version":1,"include":["/api/*"],"exclude":[]})");
    writeText(root / "_worker.js", "export default { fetch(r, env) { return env.ASSETS.fetch(r); } };\n");
    written = true;
    return scratch.path();
}

/// 2,000 files of 27 MB in all: 600 pages of 4 to 14 KB and 1,400 images of 6 to 24 KB (random
/// bytes), as a site of many small pages and thumbnails weighs.
const fs::path& smallFileSite() {
    static Scratch scratch;
    static bool written = false;
    if (written) return scratch.path();
    std::mt19937_64 random(27);
    const fs::path root = scratch.path();
    for (int page = 0; page < 600; ++page) {
        const fs::path file = page == 0 ? root / "index.html" : root / ("page-" + std::to_string(page) + ".html");
        writeText(file, pageHTML(page, 4000 + static_cast<std::size_t>(random() % 10000)));
    }
    for (int image = 0; image < 1400; ++image)
        writeBytes(root / "assets" / (std::to_string(image) + "-thumb.jpg"), 6000 + random() % 18000, random);
    written = true;
    return scratch.path();
}

PagesDeployer deployerFor(const FakeProcess& fake, HTTPTransport& transport,
                          std::size_t concurrency = PagesDeployer::defaultUploadConcurrency) {
    auto base = URL::parse(fake.apiBase());
    if (!base) throw std::runtime_error("bad API base " + fake.apiBase());
    return PagesDeployer({accountID, apiToken}, transport, MonotonicSleeper::shared(), *base, concurrency);
}

void report(benchmark::State& state, const CountingTransport& transport, const PagesDeployResult& result) {
    state.counters["requests"] = static_cast<double>(transport.requests);
    state.counters["upload_requests"] = static_cast<double>(transport.uploads);
    state.counters["MB_sent"] = static_cast<double>(transport.bytesSent) / 1e6;
    state.counters["uploaded_files"] = static_cast<double>(result.uploadedFiles);
    state.counters["total_files"] = static_cast<double>(result.totalFiles);
}

void BM_FirstDeploy(benchmark::State& state) {
    const fs::path& site = twoThousandFileSite();
    for (auto _ : state) {
        state.PauseTiming();
        FakeProcess fake;
        CountingTransport transport;
        const PagesDeployer deployer = deployerFor(fake, transport, static_cast<std::size_t>(state.range(0)));
        state.ResumeTiming();
        const PagesDeployResult result = deployer.deploy(projectName, site, {}, {});
        state.PauseTiming();
        report(state, transport, result);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstDeploy)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

/// The 27 MB site to a fresh service, with range(0) upload batches in flight at once: 1 is
/// the one-at-a-time upload, 3 what the deployer sends.
void BM_FirstDeploySmallFiles(benchmark::State& state) {
    const fs::path& site = smallFileSite();
    for (auto _ : state) {
        state.PauseTiming();
        FakeProcess fake;
        CountingTransport transport;
        const PagesDeployer deployer = deployerFor(fake, transport, static_cast<std::size_t>(state.range(0)));
        state.ResumeTiming();
        const PagesDeployResult result = deployer.deploy(projectName, site, {}, {});
        state.PauseTiming();
        report(state, transport, result);
        state.ResumeTiming();
    }
    state.counters["in_flight"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FirstDeploySmallFiles)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SecondDeploy(benchmark::State& state) {
    const fs::path& site = twoThousandFileSite();
    for (auto _ : state) {
        state.PauseTiming();
        FakeProcess fake;
        CountingTransport transport;
        const PagesDeployer deployer = deployerFor(fake, transport);
        deployer.deploy(projectName, site, {}, {});
        transport.reset();
        state.ResumeTiming();
        const PagesDeployResult result = deployer.deploy(projectName, site, {}, {});
        state.PauseTiming();
        report(state, transport, result);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SecondDeploy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

/// The deployer's own fixed cost on every run: reading and hashing every file.
void BM_CollectFiles(benchmark::State& state) {
    const fs::path& site = twoThousandFileSite();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const PagesFile& file : PagesDeployer::collectFiles(site)) bytes += file.size;
    }
    state.SetBytesProcessed(bytes * static_cast<std::int64_t>(state.iterations()));
    state.counters["site_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_CollectFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak memory.

/// "VmHWM" or "VmRSS" of /proc/self/status, in KiB.
long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

/// Starts the peak over from the current resident size; false where the kernel does not allow it.
bool resetPeak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush); }

int reportPeakMemory() {
    FakeProcess fake;
    Scratch scratch;
    std::mt19937_64 random(7);
    // 300 MiB: 8 files of 20 MiB, 100 of 1 MiB and 400 of 100 KiB, with a page per folder.
    std::size_t total = 0;
    for (int i = 0; i < 8; ++i, total += 20 << 20) {
        writeBytes(scratch.path() / "video" / (std::to_string(i) + ".mp4"), 20 << 20, random);
    }
    for (int i = 0; i < 100; ++i, total += 1 << 20) {
        writeBytes(scratch.path() / "photos" / (std::to_string(i) + ".jpg"), 1 << 20, random);
    }
    for (int i = 0; i < 400; ++i, total += 100 << 10) {
        writeBytes(scratch.path() / "thumbs" / (std::to_string(i) + ".webp"), 100 << 10, random);
    }
    writeText(scratch.path() / "index.html", pageHTML(0, 20000));
    CountingTransport transport;
    const PagesDeployer deployer = deployerFor(fake, transport);

    const bool reset = resetPeak();
    const long before = statusKilobytes("VmRSS");
    const long peakBefore = statusKilobytes("VmHWM");
    const auto start = Clock::now();
    const PagesDeployResult result = deployer.deploy(projectName, scratch.path(), {}, {});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = statusKilobytes("VmHWM");

    const double rise = (peak - before) / 1024.0;
    const double batch = static_cast<double>(transport.largestUpload) / (1 << 20);
    // Each batch in flight holds its body; the bound is per batch.
    const double inFlight = static_cast<double>(PagesDeployer::defaultUploadConcurrency);
    std::printf("assets: %.1f MiB in %lld files; deployed in %.2f s with %zu requests (%zu upload batches)\n",
                static_cast<double>(total) / (1 << 20), static_cast<long long>(result.totalFiles), seconds,
                transport.requests, transport.uploads);
    std::printf("resident before: %.1f MiB (peak %s: %.1f MiB); peak during the deploy: %.1f MiB\n", before / 1024.0,
                reset ? "after reset" : "so far", peakBefore / 1024.0, peak / 1024.0);
    std::printf("peak rise %.1f MiB; largest upload request %.1f MiB, %.0f in flight; rise / (largest request x in "
                "flight) = %.2f (%s 2)\n",
                rise, batch, inFlight, rise / (batch * inFlight), rise / (batch * inFlight) <= 2.0 ? "within" : "OVER");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--serve-fake") return serveFake();
    if (argc > 1 && std::string_view(argv[1]) == "--peak-memory") return reportPeakMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
