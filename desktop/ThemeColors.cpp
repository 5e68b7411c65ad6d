/*
 * Derives the views' colours from a handful of palette roles. Text colours start from a fixed hue,
 * the highlight or a mix of text and window, and are then shifted in lightness until they contrast
 * enough with both window and base. Fills, panels and separators skip that check, being plain
 * blends or translucent tints.
 */
#include "desktop/ThemeColors.h"

#include <algorithm>
#include <cmath>

namespace mossferry {

namespace {

double channel(double value) {
    // Undoes the sRGB transfer curve, as luminance must be summed from linear light.
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color) {
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// `over` painted at `amount` opacity on `under`.
QColor blend(const QColor& under, const QColor& over, double amount) {
    return QColor::fromRgbF(float(under.redF() + (over.redF() - under.redF()) * amount),
                            float(under.greenF() + (over.greenF() - under.greenF()) * amount),
                            float(under.blueF() + (over.blueF() - under.blueF()) * amount));
}

}  // namespace

double ThemeColors::contrast(const QColor& a, const QColor& b) {
    // By value: the two-argument minmax would hand back references to the temporaries.
    const auto [dark, light] = std::minmax({luminance(a), luminance(b)});
    // The 0.05 keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21, and equal
    // colours give 1.
    return (light + 0.05) / (dark + 0.05);
}

// The direction is chosen once, from the two luminances together: a sum of 0.36 is an average of
// 0.18, about where black and white text contrast equally well. Backgrounds on opposite sides of
// that may leave no lightness that satisfies both.
QColor ThemeColors::readable(const QColor& color, const QColor& background, const QColor& otherBackground,
                             double minimum) {
    // Away from the backgrounds' lightness: lighter on dark ones, darker on light ones.
    const bool lighten = luminance(background) + luminance(otherBackground) < 0.36;
    QColor result = color.toHsl();
    // Steps of 0.02 cross the full lightness range in about 50 rounds, so the bound ends the loop
    // even when the minimum can't be reached; the result is then the last lightness tried.
    for (int step = 0; step < 100; ++step) {
        if (contrast(result, background) >= minimum && contrast(result, otherBackground) >= minimum) break;
        const float lightness = std::clamp(result.lightnessF() + (lighten ? 0.02f : -0.02f), 0.0f, 1.0f);
        result.setHslF(result.hslHueF(), result.hslSaturationF(), lightness);
    }
    return result.toRgb();
}

ThemeColors ThemeColors::from(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::WindowText);
    const QColor highlight = palette.color(QPalette::Highlight);
    ThemeColors colors;
    colors.success = readable(QColor(0x2e, 0x9e, 0x44), window, base);
    colors.warning = readable(QColor(0xd9, 0x82, 0x2b), window, base);
    colors.danger = readable(QColor(0xd0, 0x3b, 0x3b), window, base);
    // Fading the text 40 % towards the window can cost too much contrast, which `readable` then
    // restores.
    colors.muted = readable(blend(text, window, 0.4), window, base);
    colors.accentText = readable(highlight, window, base);
    colors.accentFill = withAlpha(highlight, 0.18);
    // These tints use the adjusted colours, so they must come after `success` and `warning` are
    // set.
    colors.successFill = withAlpha(colors.success, 0.18);
    colors.warningFill = withAlpha(colors.warning, 0.18);
    colors.panelFill = blend(window, text, 0.06);
    colors.separator = blend(window, text, 0.2);
    // An outline is not text, so it settles for a ratio of 3 instead of the default 4.5.
    colors.controlOutline = readable(blend(window, text, 0.45), window, base, 3.0);
    return colors;
}

}  // namespace mossferry
