#pragma once
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace mossferry {

/// Lays the layouts under `target` out once more after its width changed. A Qt Quick layout
/// that rearranges for a new width ignores the new heights its wrapped texts take during that
/// pass, and keeps their old, taller boxes (a gap under a paragraph) until something else moves.
class LayoutSettler : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)

public:
    explicit LayoutSettler(QObject* parent = nullptr);

    QQuickItem* target() const { return target_; }
    void setTarget(QQuickItem* target);

signals:
    void targetChanged();

private:
    void schedule();
    void settle();

    QPointer<QQuickItem> target_;
    bool scheduled_ = false;
};

}  // namespace mossferry
