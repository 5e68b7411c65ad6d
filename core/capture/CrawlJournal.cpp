/*
 * Stores a crawl's progress as checksummed records in one append-only file and reads them back
 * after an interruption. `begin` writes the start record and `append` adds one record per step,
 * both through `write`, which frames the JSON and syncs it. `read` walks the file with
 * `nextRecord` and decodes each record until one fails, noting where the good part ends. `resume`
 * needs such an offset to cut the file before more is appended. The decoders report a wrong shape
 * with `JSONError`, which `read` treats as the end of the journal.
 */
#include "core/capture/CrawlJournal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "core/common/FileSystem.h"
#include "core/project/ProjectJSON.h"

namespace mossferry {

namespace fs = std::filesystem;

namespace {

// Counted in hex characters, so it covers 8 bytes of the digest.
constexpr std::size_t checksumLength = 16;
// Bounds a length read from the file, so that the size sum in `nextRecord` cannot wrap round and
// pass its check.
constexpr std::uint64_t maxRecordLength = std::uint64_t{1} << 31;

/// The first 64 bits of the SHA-256 of `bytes`, as lower-case hex.
std::string checksum(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw Error("Couldn't compute a SHA-256 digest.");
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < checksumLength / 2; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

/// The JSON of the record that starts at `position`, moving past it; absent when the record
/// is cut short, damaged or not JSON.
std::optional<JSONValue> nextRecord(std::string_view file, std::size_t& position) {
    std::string_view rest = file.substr(position);
    std::uint64_t length = 0;
    // Parsing stops at the first character that is not a digit, which leaves `end` where the
    // separating space must be. At the end of the file there are no digits, so a complete journal
    // ends the reading here as well.
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), length);
    if (error != std::errc{} || length > maxRecordLength) return std::nullopt;
    std::size_t header = static_cast<std::size_t>(end - rest.data());
    // Must come before the indexing below. For the 7-byte JSON {"a":1} the header is 1 digit, and
    // the record needs 1 + 1 + 16 + 1 + 7 + 1 = 27 bytes.
    if (rest.size() < header + 1 + checksumLength + 1 + length + 1) return std::nullopt;
    if (rest[header] != ' ' || rest[header + 1 + checksumLength] != ' ') return std::nullopt;
    std::string_view sum = rest.substr(header + 1, checksumLength);
    std::string_view json = rest.substr(header + checksumLength + 2, length);
    if (rest[header + checksumLength + 2 + length] != '\n' || checksum(json) != sum) return std::nullopt;
    try {
        auto value = JSONValue::parse(json);
        // Moved only once the record has parsed, so after a failure `position` still marks the
        // start of the bad record.
        position += header + checksumLength + 2 + length + 1;
        return value;
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

const std::string& text(const JSONValue& value) {
    if (!value.string()) throw JSONError("crawl journal: a text value is missing");
    return *value.string();
}

URL asURL(const JSONValue& value) {
    auto url = URL::parse(text(value));
    if (!url) throw JSONError("crawl journal: invalid URL " + text(value));
    return *url;
}

JSONValue encodeStart(const CrawlStart& start) {
    JSONValue::Object object{{"sourceURL", start.sourceURL.absoluteString()},
                             {"pageLimit", start.pageLimit},
                             {"frontier", start.frontier.toJSON()}};
    // The key is left out when there is no platform, and `decodeStart` reads a missing key as
    // absent.
    if (start.platform) object.emplace("platform", std::string(SitePlatforms::raw(*start.platform)));
    return JSONValue(std::move(object));
}

CrawlStart decodeStart(const JSONValue& json) {
    const auto limit = json["pageLimit"].integer();
    if (!limit) throw JSONError("crawl journal: the page limit is missing");
    std::optional<SitePlatform> platform;
    if (json.find("platform")) {
        platform = SitePlatforms::fromRaw(text(json["platform"]));
        // Unlike a missing platform, an unknown one refuses the start record, so `read` returns
        // contents without a `start`.
        if (!platform) throw JSONError("crawl journal: unknown platform " + text(json["platform"]));
    }
    return {asURL(json["sourceURL"]), *limit, platform, CrawlFrontier::fromJSON(json["frontier"])};
}

// These words are part of the file format: changing one makes `decodeStep` refuse steps already
// written with it. A settled step has no "kind" at all.
constexpr std::string_view deferredKind = "deferred", retriedKind = "retried";

JSONValue encodeOutcome(const PageOutcome& outcome) {
    JSONValue::Object object{{"ending", PageOutcomes::raw(outcome.ending)},
                             {"reached", PageOutcomes::raw(outcome.reached)}};
    if (!outcome.reason.empty()) object.emplace("reason", outcome.reason);
    return JSONValue(std::move(object));
}

/// An outcome is a record for the user, not a fact the resume relies on: one that cannot be
/// read is left out rather than failing the journal.
std::optional<PageOutcome> decodeOutcome(const JSONValue& json) {
    const auto* ending = json.find("ending");
    const auto* reached = json.find("reached");
    if (!ending || !reached || !ending->string() || !reached->string()) return std::nullopt;
    const auto end = PageOutcomes::endingFromRaw(*ending->string());
    const auto progress = PageOutcomes::progressFromRaw(*reached->string());
    if (!end || !progress) return std::nullopt;
    const auto* reason = json.find("reason");
    // `encodeOutcome` omits an empty reason, so a missing one is read back as empty text.
    return PageOutcome{*end, *progress, reason && reason->string() ? *reason->string() : std::string()};
}

// Writes only what departs from a plain settled step, which is just its "url"; `decodeStep` fills
// in the same defaults for the keys left out.
JSONValue encodeStep(const CrawlStep& step) {
    JSONValue::Object object{{"url", step.url.absoluteString()}};
    if (step.kind == CrawlStep::Kind::deferred) object.emplace("kind", deferredKind);
    if (step.kind == CrawlStep::Kind::retried) object.emplace("kind", retriedKind);
    if (step.key) object.emplace("key", *step.key);
    if (step.capture) object.emplace("capture", ProjectJSON::encodePageCapture(*step.capture));
    if (step.file) object.emplace("file", true);
    if (step.outcome) object.emplace("outcome", encodeOutcome(*step.outcome));
    return JSONValue(std::move(object));
}

CrawlStep decodeStep(const JSONValue& json) {
    CrawlStep step{asURL(json["url"]), std::nullopt, std::nullopt, CrawlStep::Kind::settled};
    if (json.find("kind")) {
        const auto& kind = text(json["kind"]);
        if (kind == deferredKind) step.kind = CrawlStep::Kind::deferred;
        else if (kind == retriedKind) step.kind = CrawlStep::Kind::retried;
        else throw JSONError("crawl journal: unknown step kind " + kind);
    }
    if (json.find("key")) step.key = text(json["key"]);
    if (const auto* file = json.find("file")) {
        if (!file->boolean()) throw JSONError("crawl journal: \"file\" is not true or false");
        step.file = *file->boolean();
    }
    if (const auto* capture = json.find("capture"))
        step.capture = ProjectJSON::decodePageCapture(*capture);
    if (const auto* outcome = json.find("outcome")) step.outcome = decodeOutcome(*outcome);
    return step;
}

// The mode counts only when `flags` holds O_CREAT. `resume` does not pass it, so a missing journal
// is an error there and not a new empty file.
UniqueFD openForAppend(const fs::path& file, int flags) {
    UniqueFD fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644));
    if (!fd) throw FileSystem::fileError("open", file, errno);
    return fd;
}

/// Makes the journal's own name durable, not only its content.
void syncFolder(const fs::path& folder) {
    UniqueFD fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The result is ignored: a folder that cannot be opened or synced does not make `begin` fail.
    if (fd) ::fsync(fd.get());
}

}  // namespace

fs::path CrawlJournal::location(const ProjectStore& store, const UUID& id) {
    return store.directory(id) / "crawl-journal";
}

// The length counts the bytes of the JSON alone, without the newline, and the checksum covers the
// same bytes; `nextRecord` relies on both.
std::string CrawlJournal::frame(const JSONValue& record) {
    std::string json = record.encoded();
    return std::to_string(json.size()) + " " + checksum(json) + " " + json + "\n";
}

// Steps without a capture, such as deferred or failed pages, are not counted.
std::int64_t CrawlJournal::capturedPages(const fs::path& file) {
    const auto steps = read(file).steps;
    return std::count_if(steps.begin(), steps.end(), [](const CrawlStep& step) { return step.capture.has_value(); });
}

CrawlJournal::Contents CrawlJournal::read(const fs::path& file) {
    Contents contents;
    const auto bytes = FileSystem::readFile(file);
    if (!bytes) return contents;
    contents.found = true;
    std::size_t position = 0;
    try {
        auto first = nextRecord(*bytes, position);
        // Here `found` is true while `start` is empty, which tells an unreadable journal from a
        // missing one.
        if (!first) return contents;
        contents.start = decodeStart(*first);
        contents.validBytes = contents.startBytes = position;
        while (auto record = nextRecord(*bytes, position)) {
            contents.steps.push_back(decodeStep(*record));
            // Set only after the step has decoded, because `nextRecord` has already moved
            // `position` past it. If the start ends at 200, one step at 350 and a step of the
            // wrong shape at 470, this stays 350 and `resume` can cut the bad record off.
            contents.validBytes = position;
            contents.stepEnds.push_back(position);
        }
    } catch (const JSONError&) {
        // A record of the wrong shape ends the readable part, as a torn one does.
    }
    return contents;
}

// The folder has to exist before the file is opened. The start record is synced by `write` first,
// then the folder entry that names the file.
CrawlJournal CrawlJournal::begin(const fs::path& file, const CrawlStart& start) {
    FileSystem::createFolders(file.parent_path());
    CrawlJournal journal(file, openForAppend(file, O_CREAT | O_TRUNC | O_APPEND));
    journal.write(encodeStart(start));
    syncFolder(file.parent_path());
    return journal;
}

// `validBytes` must be a record boundary from `read`: its `validBytes`, `startBytes` or one of
// `stepEnds`. A larger value than the file's size would lengthen it with zero bytes.
CrawlJournal CrawlJournal::resume(const fs::path& file, std::uint64_t validBytes) {
    UniqueFD fd = openForAppend(file, O_APPEND);
    // The cut is synced before any new record is written. With O_APPEND, the next record then
    // lands directly after the last one kept.
    if (::ftruncate(fd.get(), static_cast<off_t>(validBytes)) != 0 || ::fsync(fd.get()) != 0)
        throw FileSystem::fileError("shorten", file, errno);
    return CrawlJournal(file, std::move(fd));
}

void CrawlJournal::remove(const fs::path& file) noexcept {
    // The overload taking an error code reports failure through it instead of throwing.
    std::error_code ignored;
    fs::remove(file, ignored);
}

void CrawlJournal::append(const CrawlStep& step) { write(encodeStep(step)); }

// If this throws, the file may end in part of a record. `read` stops there, so anything appended
// behind it would be lost to a later resume.
void CrawlJournal::write(const JSONValue& record) {
    const std::string bytes = frame(record);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd_.get(), rest.data(), rest.size());
        // The call was interrupted before writing anything, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) throw FileSystem::fileError("write", file_, errno);
        // A write may take only part of the bytes; the loop goes on with the remainder.
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fdatasync(fd_.get()) != 0) throw FileSystem::fileError("write", file_, errno);
}

}  // namespace mossferry
