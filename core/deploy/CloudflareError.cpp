/*
 * Turns a failed deploy into the words a user reads and the words a log keeps. Both public ways of
 * making an error, from a status or from a transport failure, end in the private constructor. That
 * constructor composes the description at once from the same values it then stores. `details`
 * builds the log text on demand from the stored fields.
 */
#include "core/deploy/CloudflareError.h"

#include <cctype>
#include <ostream>

#include "core/net/TransportReason.h"

namespace mossferry {

namespace {

/// `text` ending as a sentence does.
std::string sentence(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
    return text;
}

/// `text` continuing a sentence after a colon: a capital that only starts it goes small.
std::string continued(std::string text) {
    // The second letter tells an ordinary word from an abbreviation: "The API address" becomes
    // "the API address", while "API limit" keeps its capital. The casts matter because the
    // character functions are undefined for negative `char` values.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string answerDescription(std::int64_t status, const std::string& message) {
    // These two statuses and 429 leave the service's message out of the description; `details`
    // still has it.
    if (status == 401 || status == 403) {
        return "Cloudflare refused the API token. Check in Settings that the token has the Cloudflare "
               "Pages Edit permission and belongs to the account ID stored there.";
    }
    if (status == 429) {
        return "Cloudflare is limiting requests from this account right now. Wait a few minutes, then "
               "deploy again.";
    }
    const std::string said = message.empty() ? "" : " (it said: " + sentence(message) + ")";
    if (status >= 500) {
        return "Cloudflare had a problem of its own" + said + " Deploy again in a few minutes; your live site wasn't changed.";
    }
    if (status == 404) {
        return "Cloudflare couldn't find what the deploy asked for" + said +
               " Check the account ID in Settings, then deploy again.";
    }
    return "Cloudflare refused the deploy" + said + " Check the Pages project name and Settings, then deploy again.";
}

std::string descriptionOf(CloudflareError::Kind kind, std::int64_t status, const std::string& message,
                          int transportCode, bool mayHavePublished) {
    switch (kind) {
        case CloudflareError::Kind::answer:
            return answerDescription(status, message);
        case CloudflareError::Kind::local:
            return "Cloudflare Pages can't take this site: " + sentence(continued(message));
        case CloudflareError::Kind::unreachable:
            return "Cloudflare didn't answer (" + TransportReason::plainWords(transportCode) +
                   "). Check your connection and deploy again; " +
                   (mayHavePublished ? "the new version may be live already." : "your live site wasn't changed.");
    }
    return "Cloudflare failed.";
}

}  // namespace

// The base is built before the members, so `descriptionOf` reads the message parameter while it is
// still whole; only afterwards is it moved into the field.
CloudflareError::CloudflareError(Kind kind, std::int64_t status, std::string message, int transportCode,
                                 bool mayHavePublished)
    : Error(descriptionOf(kind, status, message, transportCode, mayHavePublished)),
      kind(kind),
      status(status),
      message(std::move(message)),
      transportCode(transportCode),
      mayHavePublished(mayHavePublished) {}

CloudflareError::CloudflareError(std::int64_t status, std::string message)
    : CloudflareError(status == 0 ? Kind::local : Kind::answer, status, std::move(message), 0, false) {}

// The status is 0 here as for a local failure, so only `kind` tells the two apart. The description
// is worded from the transport's code, and the transport's own text is kept as `message`.
CloudflareError CloudflareError::unreachable(const TransportError& cause, bool mayHavePublished) {
    return CloudflareError(Kind::unreachable, 0, cause.description(), cause.code, mayHavePublished);
}

std::string CloudflareError::details() const {
    if (kind == Kind::answer) return "Cloudflare API error " + std::to_string(status) + ": " + message;
    if (kind == Kind::unreachable) return message;
    // A local failure has nothing to add, since its description already contains the message.
    return {};
}

std::ostream& operator<<(std::ostream& out, const CloudflareError& error) {
    return out << error.description();
}

}  // namespace mossferry
