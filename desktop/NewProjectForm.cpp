#include "desktop/NewProjectForm.h"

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
    pages = std::clamp(pages, minimumPages(), maximumPages());
    if (pages == pageLimit_) return;
    pageLimit_ = pages;
    emit changed();
}

QString NewProjectForm::normalizedAddress() const {
    auto url = URLNormalizer::typedSiteAddress(urlText_.toStdString());
    return url ? QString::fromStdString(url->absoluteString()) : QString();
}

}  // namespace mossferry
