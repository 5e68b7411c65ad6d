#pragma once
#include <QDBusMessage>
#include <QObject>
#include <QPalette>
#include <optional>

namespace mossferry {

/// The look of a native desktop app: the Fusion controls in the desktop's fonts and palette,
/// dark while the desktop prefers dark. The preference is the desktop portal's colour scheme,
/// read at start and followed while the app runs. Make one after the application object
/// exists and before the first view loads; the palette it set stays when it ends.
class DesktopStyle : public QObject {
    Q_OBJECT

public:
    explicit DesktopStyle(QObject* parent = nullptr);

    /// Whether the application palette is a dark one.
    static bool isDark(const QPalette& palette);
    /// The palette used when the desktop prefers dark and its theme gives no dark palette.
    static QPalette darkPalette();
    /// `palette` with its selection colour deepened where needed, so that selected text keeps
    /// 4.5:1 against it.
    static QPalette withReadableSelection(QPalette palette);
    /// The portal's colour-scheme value as a preference: 1 prefers dark, anything else not.
    static bool prefersDark(uint colorScheme) { return colorScheme == 1; }

signals:
    /// The application palette was switched to follow the desktop.
    void schemeChanged(bool dark);

private slots:
    void portalSettingChanged(const QDBusMessage& change);

private:
    void follow(bool dark);

    // The palette the platform gave before any change: the light one, unless the desktop
    // theme itself is dark.
    QPalette platformPalette_;
};

}  // namespace mossferry
