#include "desktop/Theme.h"

#include <QGuiApplication>

#include "desktop/DesktopStyle.h"

namespace mossferry {

Theme::Theme(QObject* parent) : QObject(parent) {
    paletteChanged();
    // The signal is the one announcement of a new application palette that reaches a plain
    // object; the event that replaces it goes to every object through a global filter.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    connect(qGuiApp, &QGuiApplication::paletteChanged, this, &Theme::paletteChanged);
    QT_WARNING_POP
}

void Theme::paletteChanged() {
    const QPalette palette = QGuiApplication::palette();
    auto colors = ThemeColors::from(palette);
    const bool dark = DesktopStyle::isDark(palette);
    if (colors == colors_ && dark == dark_) return;
    colors_ = colors;
    dark_ = dark;
    emit changed();
}

}  // namespace mossferry
