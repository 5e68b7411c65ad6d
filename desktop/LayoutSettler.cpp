#include "desktop/LayoutSettler.h"

#include <QTimer>

namespace mossferry {

namespace {

void polishLayouts(QQuickItem* item) {
    // QQuickLayout is not public API: it is known by its class name.
    if (item->inherits("QQuickLayout")) item->polish();
    for (QQuickItem* child : item->childItems()) polishLayouts(child);
}

}  // namespace

LayoutSettler::LayoutSettler(QObject* parent) : QObject(parent) {}

void LayoutSettler::setTarget(QQuickItem* target) {
    if (target_ == target) return;
    if (target_) disconnect(target_, nullptr, this, nullptr);
    target_ = target;
    if (target_) {
        connect(target_, &QQuickItem::widthChanged, this, &LayoutSettler::schedule);
        schedule();
    }
    emit targetChanged();
}

void LayoutSettler::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    // After the pass that is running now, which is the one that kept the stale heights.
    QTimer::singleShot(0, this, &LayoutSettler::settle);
}

void LayoutSettler::settle() {
    scheduled_ = false;
    if (target_) polishLayouts(target_);
}

}  // namespace mossferry
