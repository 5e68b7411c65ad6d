#pragma once
#include <QColor>
#include <QPalette>

namespace mossferry {

/// The semantic colours of the views (success, warning, danger, secondary text, accent and
/// their soft fills), derived from a palette so that they read well on its window and base
/// colours in a light and in a dark scheme alike.
struct ThemeColors {
    /// Text and symbols that say something worked or migrates (green).
    QColor success;
    /// Hints and partial results (orange).
    QColor warning;
    /// Failures, invalid input and destructive actions (red).
    QColor danger;
    /// Secondary text: captions, descriptions, placeholders of empty views.
    QColor muted;
    /// The accent as text on the window (the current stage).
    QColor accentText;
    /// Capsules behind the accent text and feature badges, at 18 % opacity.
    QColor accentFill;
    QColor successFill;
    QColor warningFill;
    /// A quiet panel on the window, such as the log's background.
    QColor panelFill;
    /// Lines between areas.
    QColor separator;
    /// The edge of an unchecked checkbox, strong enough to find it on the window and on lists.
    QColor controlOutline;

    /// The colours for `palette`.
    static ThemeColors from(const QPalette& palette);

    /// WCAG 2 contrast ratio of two opaque colours, from 1 to 21.
    static double contrast(const QColor& a, const QColor& b);
    /// `color` made lighter or darker, keeping its hue, until it reaches `minimum` contrast
    /// against both backgrounds.
    static QColor readable(const QColor& color, const QColor& background, const QColor& otherBackground,
                           double minimum = 4.5);

    bool operator==(const ThemeColors&) const = default;
};

}  // namespace mossferry
