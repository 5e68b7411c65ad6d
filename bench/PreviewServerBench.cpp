// The preview server under two attacks, each on a fresh server in a child process whose memory
// is read from /proc/<pid>/status:
//   readers: N clients each request one large file and never read the answer. Printed: when the
//            server has closed them all, its resident size (VmRSS) idle, its largest value
//            sampled every 20 ms until then, the rise of its peak (VmHWM), and VmRSS once the
//            clients have gone.
//   slow:    N connections each send one byte of a request head a second, and each one the
//            server closes is opened again at once. Printed: how long normal GETs take, one
//            after another, while they are connected, and when the server closes them.
//
//   preview_server_bench [--megabytes N] [--readers N] [--slow N] [--seconds N]
//                        (defaults: a 20 MB file, 200 readers, 600 slow senders, 15 s)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/preview/PreviewServer.h"
#include "core/common/UniqueFD.h"
#include "support/TestSupport.h"

namespace {

using namespace mossferry;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Options {
    std::size_t megabytes = 20;
    int readers = 200;
    int slow = 600;
    int seconds = 15;
};

/// A field of /proc/<pid>/status in KiB, such as "VmRSS"; -1 when missing.
long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

/// How many descriptors the process `pid` holds open: its connections and a few more.
long openDescriptors(pid_t pid) {
    std::error_code error;
    const fs::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    return error ? -1 : std::distance(entries, fs::directory_iterator());
}

double mebibytes(long kib) {
    return static_cast<double>(kib) / 1024.0;
}
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The preview server of `site` in a child process, serving until this object goes away.
class ServerProcess {
public:
    explicit ServerProcess(const fs::path& site) {
        int control[2], reply[2];
        if (::pipe(control) != 0 || ::pipe(reply) != 0) throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(control[1]);
            ::close(reply[0]);
            serve(site, control[0], reply[1]);
        }
        ::close(control[0]);
        ::close(reply[1]);
        control_.reset(control[1]);
        const UniqueFD answer(reply[0]);
        if (::read(answer.get(), &port_, sizeof(port_)) != sizeof(port_))
            throw std::runtime_error("no server");
    }
    ~ServerProcess() {
        control_.reset();  // the child stops serving once its end of the pipe reads nothing
        ::waitpid(pid_, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }
    int port() const { return port_; }

private:
    [[noreturn]] static void serve(const fs::path& site, int control, int reply) {
        {
            PreviewServer server(site);
            const int port = server.port();
            if (::write(reply, &port, sizeof(port)) != sizeof(port)) ::_exit(1);
            char byte;
            while (::read(control, &byte, 1) > 0) {
            }
        }
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int port_ = 0;
    UniqueFD control_;
};

UniqueFD connectTo(int port) {
    UniqueFD socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket ||
        ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        throw std::runtime_error(std::string("cannot connect: ") + std::strerror(errno));
    return socket;
}

bool sendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

/// What arrives on `socket` until the server closes it or `deadline` passes.
std::string receiveUntilClosed(int socket, Clock::time_point deadline) {
    std::string received;
    char buffer[16384];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{.fd = socket, .events = POLLIN, .revents = 0};
        if (left <= 0ms || ::poll(&entry, 1, static_cast<int>(left.count()) + 1) <= 0)
            return received;
        const ssize_t count = ::recv(socket, buffer, sizeof(buffer), 0);
        if (count <= 0) return received;
        received.append(buffer, static_cast<std::size_t>(count));
    }
}

/// Seconds until a GET of "/" on a new connection is answered with 200; absent when it is not
/// answered within `limit`.
std::optional<double> timedGet(int port, std::chrono::seconds limit) {
    const auto start = Clock::now();
    const UniqueFD socket = connectTo(port);
    if (!sendAll(socket.get(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
        return std::nullopt;
    const std::string answer = receiveUntilClosed(socket.get(), start + limit);
    if (!answer.starts_with("HTTP/1.1 200") || answer.find("<h1>Home</h1>") == std::string::npos)
        return std::nullopt;
    return secondsSince(start);
}

void writeSite(const fs::path& site, std::size_t bytes) {
    fs::create_directories(site);
    std::ofstream(site / "index.html") << "<h1>Home</h1>";
    std::ofstream big(site / "big.bin", std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (std::size_t written = 0; written < bytes; written += block.size())
        big.write(block.data(),
                  static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
}

void measureReaders(const fs::path& site, const Options& options) {
    ServerProcess server(site);
    if (!timedGet(server.port(), 5s)) throw std::runtime_error("the idle server did not answer");
    std::this_thread::sleep_for(500ms);
    const long idle = statusKiB(server.pid(), "VmRSS");
    const long idlePeak = statusKiB(server.pid(), "VmHWM");
    const long idleDescriptors = openDescriptors(server.pid());

    const auto start = Clock::now();
    std::vector<UniqueFD> readers;
    for (int i = 0; i < options.readers; ++i) {
        readers.push_back(connectTo(server.port()));
        sendAll(readers.back().get(), "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // Sampled until the server has given up on every one of them (a minute at the most).
    long largest = idle;
    std::this_thread::sleep_for(100ms);
    while (openDescriptors(server.pid()) > idleDescriptors && Clock::now() - start < 60s) {
        largest = std::max(largest, statusKiB(server.pid(), "VmRSS"));
        std::this_thread::sleep_for(20ms);
    }
    const double gaveUp = secondsSince(start);
    const long peak = statusKiB(server.pid(), "VmHWM");
    readers.clear();
    std::this_thread::sleep_for(3s);
    const long after = statusKiB(server.pid(), "VmRSS");
    const auto answered = timedGet(server.port(), 20s);

    std::printf(
        "%d clients request a %zu MB file and do not read; the server closed them all %.1f s "
        "later\n",
        options.readers, options.megabytes, gaveUp);
    std::printf(
        "  VmRSS idle %.1f MiB, largest %.1f MiB: rise %.1f MiB (target under 100 MiB: %s)\n",
        mebibytes(idle), mebibytes(largest), mebibytes(largest - idle),
        largest - idle < 100 * 1024 ? "within" : "over");
    std::printf("  VmHWM idle %.1f MiB, after %.1f MiB: rise %.1f MiB\n", mebibytes(idlePeak),
                mebibytes(peak), mebibytes(peak - idlePeak));
    std::printf("  VmRSS 3 s after they closed: %.1f MiB; a GET then: %s\n", mebibytes(after),
                answered ? (std::to_string(*answered) + " s").c_str() : "not answered in 20 s");
}

/// A connection that sends one byte of a request head that never ends, each second.
struct SlowSender {
    UniqueFD socket;
    Clock::time_point opened;
    std::size_t sent = 0;
};

const std::string& slowHead() {
    static const std::string head =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(4000, 'a');
    return head;
}

struct SlowFigures {
    std::vector<double> cutAfter;  // seconds from opening to being closed by the server
    std::size_t openAtEnd = 0;
    double oldestAtEnd = 0;  // seconds since the oldest of those was opened
    long largestRSS = 0;
};

/// Whether the server has closed `sender`'s connection (its read returns 0 or an error).
bool closedByServer(const SlowSender& sender) {
    pollfd entry{.fd = sender.socket.get(), .events = POLLIN | POLLRDHUP, .revents = 0};
    if (::poll(&entry, 1, 0) <= 0) return false;
    char byte;
    const ssize_t count = ::recv(sender.socket.get(), &byte, 1, MSG_DONTWAIT);
    return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

/// Waits up to `limit` for the server to close slow senders, and opens a new one for each.
void reopenClosed(int port, std::vector<SlowSender>& senders, SlowFigures& figures,
                  std::chrono::milliseconds limit) {
    std::vector<pollfd> entries;
    for (const auto& sender : senders)
        entries.push_back({.fd = sender.socket.get(), .events = POLLIN | POLLRDHUP, .revents = 0});
    if (::poll(entries.data(), entries.size(), static_cast<int>(limit.count())) <= 0) return;
    for (std::size_t i = 0; i < senders.size(); ++i) {
        if (entries[i].revents == 0 || !closedByServer(senders[i])) continue;
        figures.cutAfter.push_back(secondsSince(senders[i].opened));
        senders[i] = {connectTo(port), Clock::now()};
    }
}

/// Keeps `count` slow senders connected until `running` turns false, opening a new one for
/// each the server closes.
SlowFigures runSlowSenders(const ServerProcess& server, int count,
                           const std::atomic<bool>& running) {
    SlowFigures figures;
    std::vector<SlowSender> senders;
    for (int i = 0; i < count; ++i) senders.push_back({connectTo(server.port()), Clock::now()});
    for (auto tick = Clock::now(); running; tick += 1s) {
        for (auto& sender : senders) {
            const char byte = slowHead()[sender.sent % slowHead().size()];
            if (::send(sender.socket.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                ++sender.sent;
        }
        figures.largestRSS = std::max(figures.largestRSS, statusKiB(server.pid(), "VmRSS"));
        while (running && Clock::now() < tick + 1s)
            reopenClosed(server.port(), senders, figures, 20ms);
    }
    for (const auto& sender : senders) {
        if (closedByServer(sender)) continue;
        ++figures.openAtEnd;
        figures.oldestAtEnd = std::max(figures.oldestAtEnd, secondsSince(sender.opened));
    }
    return figures;
}

void printCuts(std::vector<double> cuts) {
    if (cuts.empty()) {
        std::printf("  the server closed none of them\n");
        return;
    }
    std::sort(cuts.begin(), cuts.end());
    std::printf(
        "  the server closed %zu slow connections, %.2f s after opening at the least, %.2f s "
        "median, "
        "%.2f s at the most\n",
        cuts.size(), cuts.front(), cuts[cuts.size() / 2], cuts.back());
}

void measureSlowSenders(const fs::path& site, const Options& options) {
    ServerProcess server(site);
    if (!timedGet(server.port(), 5s)) throw std::runtime_error("the idle server did not answer");
    const long idle = statusKiB(server.pid(), "VmRSS");
    std::atomic<bool> running = true;
    SlowFigures figures;
    std::thread attack([&] { figures = runSlowSenders(server, options.slow, running); });

    std::this_thread::sleep_for(2s);  // every slow sender is connected and has sent a byte or two
    const auto start = Clock::now();
    std::vector<std::optional<double>> gets;
    while (Clock::now() - start < std::chrono::seconds(options.seconds)) {
        gets.push_back(timedGet(server.port(), 20s));
        std::this_thread::sleep_for(500ms);
    }
    running = false;
    attack.join();

    std::printf(
        "%d slow senders (a byte a second; each one closed is opened again), GETs for %d s:\n",
        options.slow, options.seconds);
    std::printf("  GETs of \"/\" one after another (seconds; - is no answer in 20 s):");
    for (const auto& get : gets) get ? std::printf(" %.3f", *get) : std::printf(" -");
    std::printf("\n");
    printCuts(figures.cutAfter);
    std::printf(
        "  still open at the end: %zu, the oldest opened %.1f s before; VmRSS idle %.1f MiB, "
        "largest %.1f MiB\n",
        figures.openAtEnd, figures.oldestAtEnd, mebibytes(idle), mebibytes(figures.largestRSS));
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::stoi(argv[i + 1]);
        if (name == "--megabytes")
            options.megabytes = static_cast<std::size_t>(value);
        else if (name == "--readers")
            options.readers = value;
        else if (name == "--slow")
            options.slow = value;
        else if (name == "--seconds")
            options.seconds = value;
        else
            throw std::invalid_argument(name);
    }
    if (argc % 2 == 0) throw std::invalid_argument(argv[argc - 1]);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception&) {
        std::fprintf(
            stderr,
            "usage: preview_server_bench [--megabytes N] [--readers N] [--slow N] [--seconds N]\n");
        return 2;
    }
    test::TempDir scratch;
    writeSite(scratch.path() / "site", options.megabytes * 1000 * 1000);
    if (options.readers > 0) measureReaders(scratch.path() / "site", options);
    std::fflush(stdout);
    if (options.slow > 0) measureSlowSenders(scratch.path() / "site", options);
    return 0;
}
