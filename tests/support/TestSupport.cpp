#include "support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <zlib.h>

namespace mossferry::test {

std::string gzip(std::string_view bytes) {
    z_stream stream{};
    // 15 bits of window, +16: a gzip header and trailer rather than zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: deflateInit2 failed");
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("gzip: deflate did not finish");
    return out;
}

const std::string& onePixelPNG() {
    // The length is given because the data holds zero bytes: built from the pointer alone, the
    // string would end before the first of them, after 8 bytes.
    static const std::string png(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
        "\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\xf8"
        "\xcf\x50\x0f\x00\x03\x86\x01\x80\x5a\x34\x7d\x6b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60"
        "\x82",
        70);
    return png;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mossferry-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the pattern must be a writable
    // string and path_ can be taken from it only after the call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

URL url(std::string_view text) {
    auto parsed = URL::parse(text);
    if (!parsed) throw std::invalid_argument("bad test URL: " + std::string(text));
    return *parsed;
}

PageCapture pageCapture(std::string_view address, const std::string& path) {
    return {.url = url(address),
            .path = path,
            .originalPath = path,
            .title = "",
            .metaDescription = "",
            .reducedHTML = "",
            .truncated = false,
            .assetURLs = {},
            .links = {},
            .forms = {},
            .flags = {},
            .nav = {},
            .lang = "en",
            .screenshotFiles = {}};
}

bool isAssetPath(std::string_view path) {
    const auto all = [](std::string_view text, std::string_view allowed) {
        return text.find_first_not_of(allowed) == std::string_view::npos;
    };
    if (path.starts_with("/assets/") && path.size() > 25 && path[24] == '/' &&
        all(path.substr(8, 16), "0123456789abcdef")) {
        const auto file = path.substr(25);
        const auto dot = file.rfind('.');
        return dot != std::string_view::npos && dot > 0 && dot + 1 < file.size() &&
               all(file.substr(dot + 1), "abcdefghijklmnopqrstuvwxyz0123456789") &&
               all(file.substr(0, dot), "abcdefghijklmnopqrstuvwxyz0123456789-_.");
    }
    if (!path.starts_with("/assets/") || path.size() < 18 || !all(path.substr(8, 10), "0123456789abcdef")) return false;
    path.remove_prefix(18);
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == path.size()) return false;
    if (!all(path.substr(dot + 1), "abcdefghijklmnopqrstuvwxyz0123456789")) return false;
    const auto name = path.substr(0, dot);
    if (name.empty()) return true;
    return name.size() >= 2 && name.size() <= 41 && name.front() == '-' &&
           all(name.substr(1), "abcdefghijklmnopqrstuvwxyz0123456789-_.");
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace mossferry::test

#include <fcntl.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mossferry::test {

namespace {

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& env) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // With LANG in env, the inherited LANG entry is dropped here and the new one added below.
        // Values may contain an equals sign, so the name ends at the first.
        if (!env.count(entry.substr(0, entry.find('=')))) entries.push_back(entry);
    }
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    return entries;
}

/// Starts `program` with standard input, output and error on the given files.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const std::filesystem::path& in,
            const std::filesystem::path& out, const std::filesystem::path& err) {
    // The pointer lists refer into program, args and envText, so these must stay unchanged until
    // execve. What allocates comes before fork, because in a program with threads the child may
    // then make only async-signal-safe calls.
    std::vector<std::string> envText = environmentWith(env);
    std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (auto& e : envText) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int inFD = open(in.c_str(), O_RDONLY);
        int outFD = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int errFD = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(inFD, 0);
        dup2(outFD, 1);
        dup2(errFD, 2);
        // execve does not search PATH, so program must be a path, and it returns only on failure.
        // _exit then skips the parent's exit handlers and leaves its copied buffers unflushed.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Exit status 3 gives 3; death by SIGKILL, signal 9, gives 137.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

std::vector<ProcessInfo> processes() {
    std::vector<ProcessInfo> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const auto name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            std::ifstream file(entry->path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(file), {});
        } catch (const std::exception&) {
            continue;  // the process ended while we looked
        }
        // The command may itself hold parentheses, so it runs from the first opening to the last
        // closing one: 42 (a) b) S 1 42 gives a) b. A stat file that could not be opened leaves
        // the text empty and is skipped next.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ProcessInfo info{std::stoi(name), stat.substr(open + 1, close - open - 1)};
        std::istringstream(stat.substr(close + 2)) >> info.state >> info.parent >> info.group;
        found.push_back(info);
    }
    return found;
}

std::vector<int> browserChildren() {
    std::vector<int> found;
    // rfind from position 0 is a prefix test. A child that has ended but is not yet reaped is
    // still listed, in state Z.
    for (const auto& process : processes())
        if (process.parent == getpid() && process.state != 'Z' && process.command.rfind("chrom", 0) == 0)
            found.push_back(process.pid);
    return found;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input) {
    TempDir io;
    auto inPath = io.path() / "in", outPath = io.path() / "out", errPath = io.path() / "err";
    writeFile(inPath, input);
    ProcessResult result;
    result.status = waitFor(spawn(program, args, env, inPath, outPath, errPath));
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
    // spawn opens the input without creating it, so it must exist first. The outputs are made too,
    // because readFile throws on a missing file and out may be called before the child has opened
    // its own.
    for (auto name : {"in", "out", "err"}) writeFile(io_.path() / name, "");
    pid_ = spawn(program, args, env, io_.path() / "in", io_.path() / "out", io_.path() / "err");
}

ChildProcess::~ChildProcess() {
    // A known status means the pid is already reaped and may belong to another process by now; a
    // pid of -1 would make kill signal every process it may.
    if (status_ || pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitFor(pid_);
}

std::string ChildProcess::out() const { return readFile(io_.path() / "out"); }
std::string ChildProcess::err() const { return readFile(io_.path() / "err"); }
void ChildProcess::signal(int number) const { kill(pid_, number); }

int ChildProcess::wait() {
    if (!status_) status_ = waitFor(pid_);
    return *status_;
}

bool ChildProcess::hasEnded() {
    if (status_) return true;
    int wstatus = 0;
    // WNOHANG returns 0 while the child runs. Once it has ended this call reaps it, so the status
    // has to be kept for wait and the destructor.
    if (waitpid(pid_, &wstatus, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return true;
}

}  // namespace mossferry::test

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace mossferry::test {

namespace {

std::string lowerASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isInDocument(std::string_view address) {
    const auto first = address.find_first_not_of(" \t\n\r\f");
    if (first == std::string_view::npos) return true;
    address.remove_prefix(first);
    return address.starts_with('#') || lowerASCII(std::string(address.substr(0, 5))) == "data:";
}

void checkStyle(std::string_view css, std::vector<std::string>& found) {
    const std::string lower = lowerASCII(std::string(css));
    if (lower.find("@import") != std::string::npos) found.push_back("@import in a style");
    for (auto at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 4)) {
        auto address = std::string_view(css).substr(at + 4);
        // When nothing is left, find_first_not_of gives npos, and min keeps the cut within the
        // text. The address may run on past its closing bracket, since only its start is tested.
        address.remove_prefix(std::min(address.find_first_not_of(" \t\n\"'"), address.size()));
        if (!isInDocument(address)) found.push_back("url(" + std::string(address.substr(0, 60)));
    }
}

std::string textOf(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

void checkAttribute(const std::string& name, const std::string& value, std::vector<std::string>& found) {
    static const std::vector<std::string> addresses = {"href", "src", "action", "formaction", "poster", "data",
                                                       "background", "cite", "manifest", "ping", "xlink:href",
                                                       "longdesc", "usemap", "icon", "codebase", "archive", "lowsrc"};
    if (name == "style") checkStyle(value, found);
    else if (name.starts_with("on")) found.push_back("event handler " + name);
    else if (name == "srcset" || name == "imagesrcset") {
        if (!isInDocument(value)) found.push_back(name + "=" + value);
    } else if (std::find(addresses.begin(), addresses.end(), name) != addresses.end() && !isInDocument(value)) {
        found.push_back(name + "=" + value);
    }
}

void checkElement(xmlNode* node, std::vector<std::string>& found) {
    static const std::vector<std::string> loaders = {"script", "link", "iframe", "frame", "object", "embed", "base",
                                                     "video", "audio", "source", "track", "applet", "portal"};
    const std::string name = lowerASCII(reinterpret_cast<const char*>(node->name));
    // These count whatever their attributes say, so a script element with src /a.js adds two
    // findings: the element here and the address below.
    if (std::find(loaders.begin(), loaders.end(), name) != loaders.end()) found.push_back("<" + name + ">");
    if (name == "style") checkStyle(textOf(node), found);
    for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        const std::string attributeName = lowerASCII(reinterpret_cast<const char*>(attribute->name));
        const std::string value = textOf(reinterpret_cast<xmlNode*>(attribute));
        if (name == "meta" && attributeName == "http-equiv" && lowerASCII(value) == "refresh")
            found.push_back("<meta http-equiv=refresh>");
        checkAttribute(attributeName, value, found);
    }
}

void walk(xmlNode* node, std::vector<std::string>& found) {
    // Siblings are taken by the loop and children by recursion, so the call depth follows the
    // nesting, not the number of elements, and findings come in document order.
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) checkElement(node, found);
        walk(node->children, found);
    }
}

}  // namespace

std::vector<std::string> outsideReferences(std::string_view html) {
    // NONET keeps the parser itself off the network and RECOVER builds a tree from broken HTML.
    const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
        htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
        &xmlFreeDoc);
    // Reported as a finding, so a test that expects an empty list fails rather than passes on a
    // document that was not read.
    if (!document) return {"the document does not parse"};
    std::vector<std::string> found;
    walk(xmlDocGetRootElement(document.get()), found);
    return found;
}

}  // namespace mossferry::test
