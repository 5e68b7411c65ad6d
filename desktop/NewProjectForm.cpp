/*
 * Holds the sheet's inputs and works out on each read whether Create is blocked and whether the
 * site already has a migration. Derived values are not stored, so each setter that changes
 * something emits the shared `changed`.
 */
#include "desktop/NewProjectForm.h"

#include <QUrl>
#include <algorithm>

#include "core/net/URLNormalizer.h"

namespace mossferry {

void NewProjectForm::setUrlText(const QString& text) {
    if (text == urlText_) return;
    urlText_ = text;
    emit changed();
}

void NewProjectForm::setOwns(bool owns) {
    if (owns == owns_) return;
    owns_ = owns;
    emit changed();
}

void NewProjectForm::setPageLimit(int pages) {
    // Clamping comes before the comparison: at 200, a request for 205 becomes 200 and emits
    // nothing.
    pages = std::clamp(pages, minimumPages(), maximumPages());
    if (pages == pageLimit_) return;
    pageLimit_ = pages;
    emit changed();
}

void NewProjectForm::setExistingAddresses(const QStringList& addresses) {
    if (addresses == existingAddresses_) return;
    existingAddresses_ = addresses;
    emit changed();
}

// The first unmet condition gives the message, and the result is empty exactly when `canCreate` is
// true.
QString NewProjectForm::createBlockedReason() const {
    if (urlText_.trimmed().isEmpty()) return "Enter the address of the site to migrate.";
    if (normalizedAddress().isEmpty()) return "This is not a web address that can be crawled.";
    if (!owns_) return "Confirm that you own the site or may migrate it.";
    return {};
}

bool NewProjectForm::sameSite(const QString& a, const QString& b) {
    const QUrl first(a), second(b);
    const auto host = [](const QUrl& url) {
        const QString name = url.host().toLower();
        return name.startsWith("www.") ? name.mid(4) : name;
    };
    const auto path = [](const QUrl& url) {
        QString p = url.path();
        while (p.endsWith('/')) p.chop(1);
        return p;
    };
    // Two addresses without a host would otherwise compare as equal.
    return !host(first).isEmpty() && host(first) == host(second) && path(first) == path(second);
}

QString NewProjectForm::duplicateWarning() const {
    const QString address = normalizedAddress();
    if (address.isEmpty()) return {};
    for (const auto& existing : existingAddresses_)
        if (sameSite(address, existing))
            return "A migration of this site already exists. A new one starts from scratch and "
                   "crawls and rebuilds the site again.";
    return {};
}

QString NewProjectForm::normalizedAddress() const {
    auto url = URLNormalizer::typedSiteAddress(urlText_.toStdString());
    return url ? QString::fromStdString(url->absoluteString()) : QString();
}

}  // namespace mossferry
