/*
 * Chooses the Qt Quick Controls style and keeps the application's palette in step with the
 * desktop's light or dark preference. The palette found at start is kept as the one to return to.
 * The preference is read once from the desktop portal and then followed through its change signal,
 * and both routes end in the same function, which swaps the palette and announces it. The
 * application object must exist before this one is built.
 */
#include "desktop/DesktopStyle.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QQuickStyle>

#include "desktop/ThemeColors.h"

namespace mossferry {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The value comes wrapped once or twice in a D-Bus variant.
uint unwrap(QVariant value) {
    while (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    // A value that is not a number becomes 0, which the portal defines as no preference.
    return value.toUInt();
}

// The portal's colour scheme (0 no preference, 1 prefer dark, 2 prefer light), the setting
// GNOME and KDE both publish. Absent when there is no session bus or no portal.
std::optional<uint> portalColorScheme() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    auto call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, "Read");
    call << appearance << colorSchemeKey;
    // A missing portal must not hold up the start.
    const auto reply = bus.call(call, QDBus::Block, 300);
    // A timeout arrives as an error message, so a slow portal counts as an absent one and the
    // platform's palette stays.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return unwrap(reply.arguments().front());
}

}  // namespace

// The platform's palette is captured before the first setPalette, because afterwards the
// application would return the palette set here. Nobody can be connected to schemeChanged yet, so
// a switch made during construction goes unheard and has to be read from the palette.
DesktopStyle::DesktopStyle(QObject* parent)
    : QObject(parent), platformPalette_(withReadableSelection(QGuiApplication::palette())) {
    // The style has to be set before any QML that imports Qt Quick Controls is loaded; later calls
    // have no effect.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    if (QGuiApplication::palette() != platformPalette_) QGuiApplication::setPalette(platformPalette_);
    // Fonts come from the platform theme as they are; the palette follows the portal.
    if (auto scheme = portalColorScheme()) follow(prefersDark(*scheme));
    QDBusConnection::sessionBus().connect(portalService, portalPath, settingsInterface, "SettingChanged", this,
                                          SLOT(portalSettingChanged(QDBusMessage)));
}

// Lightness runs from 0 to 255, so the dark palette's window, 0x2b or 43, counts as dark.
bool DesktopStyle::isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QPalette DesktopStyle::darkPalette() {
    const QColor window(0x2b, 0x2b, 0x2b), base(0x1e, 0x1e, 0x1e), text(0xe6, 0xe6, 0xe6);
    // A deep blue, so that white text on a selected row stays readable.
    const QColor button(0x3a, 0x3a, 0x3a), highlight(0x2a, 0x6c, 0xb3);
    // This constructor derives the remaining roles from the two colours, so roles not set below
    // still have a value.
    QPalette palette(button, window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    palette.setColor(QPalette::Midlight, QColor(0x44, 0x44, 0x44));
    palette.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    palette.setColor(QPalette::Shadow, QColor(0x0a, 0x0a, 0x0a));
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x6c, 0xb2, 0xf0));
    palette.setColor(QPalette::LinkVisited, QColor(0xb0, 0x8c, 0xe8));
    palette.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
    // The calls above set a role for all colour groups at once, so the disabled colours must come
    // after them or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(0x33, 0x33, 0x33));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x4a, 0x4a, 0x4a));
    return palette;
}

QPalette DesktopStyle::withReadableSelection(QPalette palette) {
    // The text colour stays and only the highlight behind it changes; the disabled group keeps the
    // platform's colours.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor text = palette.color(group, QPalette::HighlightedText);
        palette.setColor(group, QPalette::Highlight,
                         ThemeColors::readable(palette.color(group, QPalette::Highlight), text, text));
    }
    return palette;
}

void DesktopStyle::follow(bool dark) {
    // A desktop theme plug-in may already give a dark palette: keep it.
    const QPalette wanted = dark && !isDark(platformPalette_) ? darkPalette() : platformPalette_;
    // Repeated notices of the same preference stop here, without a repaint or a signal.
    if (QGuiApplication::palette() == wanted) return;
    QGuiApplication::setPalette(wanted);
    // Reports the palette in use, not the preference: with a dark platform palette and dark false,
    // that palette stays and counts as dark.
    emit schemeChanged(isDark(wanted));
}

void DesktopStyle::portalSettingChanged(const QDBusMessage& change) {
    const auto arguments = change.arguments();
    // The portal sends this signal for other settings too. The size is tested first, so the
    // indexing never runs past a shorter message.
    if (arguments.size() == 3 && arguments[0].toString() == appearance && arguments[1].toString() == colorSchemeKey)
        follow(prefersDark(unwrap(arguments[2])));
}

}  // namespace mossferry
