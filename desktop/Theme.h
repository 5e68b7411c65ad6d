#pragma once
#include <QColor>
#include <QObject>
#include <QPalette>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "desktop/ThemeColors.h"

namespace mossferry {

/// The semantic colours for the views (`ThemeColors`) of the application palette, as a QML
/// singleton; they change with the palette, as when the desktop switches to dark.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QVariantMap normal READ normal NOTIFY changed)
    Q_PROPERTY(QVariantMap disabled READ disabled NOTIFY changed)
    Q_PROPERTY(QColor success READ success NOTIFY changed)
    Q_PROPERTY(QColor warning READ warning NOTIFY changed)
    Q_PROPERTY(QColor danger READ danger NOTIFY changed)
    Q_PROPERTY(QColor muted READ muted NOTIFY changed)
    Q_PROPERTY(QColor accentText READ accentText NOTIFY changed)
    Q_PROPERTY(QColor accentFill READ accentFill NOTIFY changed)
    Q_PROPERTY(QColor successFill READ successFill NOTIFY changed)
    Q_PROPERTY(QColor warningFill READ warningFill NOTIFY changed)
    Q_PROPERTY(QColor panelFill READ panelFill NOTIFY changed)
    Q_PROPERTY(QColor separator READ separator NOTIFY changed)
    Q_PROPERTY(QColor controlOutline READ controlOutline NOTIFY changed)

public:
    explicit Theme(QObject* parent = nullptr);

    bool dark() const { return dark_; }
    /// The application palette's colours by role name ("window", "base", ...), for the
    /// windows to take: the controls' style palette does not follow a new application palette.
    QVariantMap normal() const { return roles(QPalette::Active); }
    /// The same for disabled controls.
    QVariantMap disabled() const { return roles(QPalette::Disabled); }
    QColor success() const { return colors_.success; }
    QColor warning() const { return colors_.warning; }
    QColor danger() const { return colors_.danger; }
    QColor muted() const { return colors_.muted; }
    QColor accentText() const { return colors_.accentText; }
    QColor accentFill() const { return colors_.accentFill; }
    QColor successFill() const { return colors_.successFill; }
    QColor warningFill() const { return colors_.warningFill; }
    QColor panelFill() const { return colors_.panelFill; }
    QColor separator() const { return colors_.separator; }
    QColor controlOutline() const { return colors_.controlOutline; }

signals:
    void changed();

private:
    void paletteChanged();
    QVariantMap roles(QPalette::ColorGroup group) const;

    ThemeColors colors_;
    bool dark_ = false;
    QPalette palette_;
};

}  // namespace mossferry
