/*
 * Keeps a copy of the application palette together with the colours derived from it, and serves
 * both to QML. Construction and each palette signal run the same refresh, which replaces the three
 * stored values together and then announces them with one signal. The getters read only these
 * stored values, so they agree with each other.
 */
#include "desktop/Theme.h"

#include <QGuiApplication>

#include "desktop/DesktopStyle.h"

namespace mossferry {

Theme::Theme(QObject* parent) : QObject(parent) {
    // Fills the colours before anything can read them; nobody is connected to changed() yet.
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
    // The palette is compared as well because roles() exposes colours that ThemeColors doesn't
    // use, such as the link colour. The members are set before the signal, since bindings read
    // them again as soon as it arrives.
    if (colors == colors_ && dark == dark_ && palette == palette_) return;
    palette_ = palette;
    colors_ = colors;
    dark_ = dark;
    emit changed();
}

QVariantMap Theme::roles(QPalette::ColorGroup group) const {
    // QML looks colours up by these strings, so renaming one breaks its readers without a compile
    // error.
    static const std::pair<const char*, QPalette::ColorRole> names[] = {
        {"window", QPalette::Window},           {"windowText", QPalette::WindowText},
        {"base", QPalette::Base},               {"alternateBase", QPalette::AlternateBase},
        {"text", QPalette::Text},               {"button", QPalette::Button},
        {"buttonText", QPalette::ButtonText},   {"brightText", QPalette::BrightText},
        {"highlight", QPalette::Highlight},     {"highlightedText", QPalette::HighlightedText},
        {"link", QPalette::Link},               {"linkVisited", QPalette::LinkVisited},
        {"light", QPalette::Light},             {"midlight", QPalette::Midlight},
        {"mid", QPalette::Mid},                 {"dark", QPalette::Dark},
        {"shadow", QPalette::Shadow},           {"toolTipBase", QPalette::ToolTipBase},
        {"toolTipText", QPalette::ToolTipText}, {"placeholderText", QPalette::PlaceholderText},
    };
    QVariantMap result;
    for (const auto& [name, role] : names) result.insert(QString::fromLatin1(name), palette_.color(group, role));
    return result;
}

}  // namespace mossferry
