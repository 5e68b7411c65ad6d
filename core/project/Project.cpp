/*
 * Computes the content fingerprints of captured and rebuilt pages, adds up Claude usage and sets
 * up new projects. Both fingerprints go through one helper, which drives an OpenSSL context
 * through init, update and final and throws if a step fails, so a partial digest is not returned.
 * The fields hashed and their order determine the result: changing either makes new fingerprints
 * differ from those already recorded for the same content.
 */
#include "core/project/Project.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/common/Error.h"
#include "core/project/PagesProjectName.h"

namespace mossferry {

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

/// Feeds `text` and its terminating zero byte, so that field boundaries are part of the hash.
void feed(EVP_MD_CTX* context, std::string_view text) {
    // With the zero byte, the fields "ab", "c" and "a", "bc" feed different bytes, though their
    // joined text is the same.
    static constexpr unsigned char terminator = 0;
    if (EVP_DigestUpdate(context, text.data(), text.size()) != 1 ||
        EVP_DigestUpdate(context, &terminator, 1) != 1)
        throw Error("Couldn't compute a SHA-256 digest.");
}

std::string lowerHex(const unsigned char* bytes, unsigned length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High half first, so the byte 0x3F becomes "3f" and a 32-byte digest gives 64 digits.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

/// The SHA-256 of the fields, each followed by a zero byte, in lower-case hex.
std::string digestOf(const std::vector<std::string_view>& fields) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw Error("Couldn't compute a SHA-256 digest.");
    for (const auto field : fields) feed(context.get(), field);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw Error("Couldn't compute a SHA-256 digest.");
    return lowerHex(digest, length);
}

std::string displayNameFor(const URL& url) {
    // An address with no host, or an empty one, is shown in full, so the name isn't left blank.
    const auto& host = url.host();
    return host && !host->empty() ? *host : url.absoluteString();
}

}  // namespace

std::string PageCapture::contentHash() const {
    std::vector<std::string_view> fields{title, metaDescription, reducedHTML};
    std::vector<std::string> assets;
    for (const auto& asset : assetURLs) assets.push_back(asset.absoluteString());
    // The views are taken only once `assets` is complete; growing it afterwards could move the
    // strings and leave the views dangling.
    fields.insert(fields.end(), assets.begin(), assets.end());
    return digestOf(fields);
}

std::string BuiltPage::contentHash() const {
    // `path`, `notes` and `sourceHash` are left out, so a change to those alone keeps the
    // fingerprint.
    return digestOf({title, metaDescription, bodyHTML, pageCSS});
}

ClaudeUsage ClaudeUsage::operator+(const ClaudeUsage& other) const {
    return {
        .inputTokens = inputTokens + other.inputTokens,
        .outputTokens = outputTokens + other.outputTokens,
        .cacheReadTokens = cacheReadTokens + other.cacheReadTokens,
        .cacheCreationTokens = cacheCreationTokens + other.cacheCreationTokens,
    };
}

Project Project::fromSourceURL(const URL& sourceURL) {
    return {
        .id = UUID::random(),
        .sourceURL = sourceURL,
        .displayName = displayNameFor(sourceURL),
        .platform = SitePlatform::unknown,
        .pagesProjectName = PagesProjectName::suggested(sourceURL),
        .pageLimit = 50,
        .ownershipConfirmed = false,
        .contactTo = {},
        .contactFrom = {},
        .createdAt = std::chrono::system_clock::now(),
        .captures = {},
        .design = std::nullopt,
        .builtPages = {},
        .assetMap = {},
        .failedAssets = {},
        .lastDeploymentURL = std::nullopt,
        .productionURL = std::nullopt,
        .totalUsage = {},
    };
}

std::set<FeatureFlag> Project::flags() const {
    std::set<FeatureFlag> found;
    // The set drops duplicates, so a flag found on several pages appears once.
    for (const auto& capture : captures) found.insert(capture.flags.begin(), capture.flags.end());
    return found;
}

}  // namespace mossferry
