// The desktop's colour scheme: semantic colours that read on light and dark palettes, and a
// window whose every part follows the portal when the user switches while the app runs.
#include "desktop/Theme.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <vector>

#include "desktop/DesktopStyle.h"
#include "desktop/ThemeColors.h"
#include "ui/desktop/FakeDesktopPortal.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

// The constructor takes the button and window colours and Qt derives the remaining roles from
// them; the roles set below are pinned so that the contrast checks rest on known values.
QPalette lightPalette() {
    QPalette palette(QColor(0xef, 0xef, 0xef), QColor(0xef, 0xef, 0xef));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    // White text on this blue comes to about 3.7:1 by the WCAG formula, under the 4.5:1 that the
    // tests ask of text.
    palette.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    return palette;
}

TEST(ThemeColorsTest, EverySemanticColourReadsOnTheWindowAndOnListsInBothSchemes) {
    struct Case {
        const char* scheme;
        QPalette palette;
    };
    // The light palette is used raw here, since no check in this test touches the selection
    // colours.
    const std::vector<Case> cases = {{"light", lightPalette()}, {"dark", DesktopStyle::darkPalette()}};
    for (const Case& c : cases) {
        const ThemeColors colors = ThemeColors::from(c.palette);
        const std::pair<const char*, QColor> texts[] = {{"success", colors.success}, {"warning", colors.warning},
                                                        {"danger", colors.danger},   {"muted", colors.muted},
                                                        {"accentText", colors.accentText}};
        // Five colours on two backgrounds in two schemes make twenty checks; 4.5:1 is the WCAG AA
        // minimum for normal text.
        for (const auto& [name, color] : texts)
            for (auto background : {QPalette::Window, QPalette::Base})
                EXPECT_GE(ThemeColors::contrast(color, c.palette.color(background)), 4.5)
                    << c.scheme << " " << name << " on " << (background == QPalette::Window ? "window" : "base");
        // Secondary text stays quieter than the text itself.
        EXPECT_LT(ThemeColors::contrast(colors.muted, c.palette.color(QPalette::Window)),
                  ThemeColors::contrast(c.palette.color(QPalette::WindowText), c.palette.color(QPalette::Window)))
            << c.scheme;
    }
}

// `over` at `amount` opacity on `under`, as a tinted capsule paints.
QColor over(const QColor& under, const QColor& tint, double amount) {
    // Each channel moves from `under` towards `tint` by `amount`: from 1.0 towards 0.0 at 0.2 it
    // gives 1.0 + (0.0 - 1.0) * 0.2 = 0.8. The result is opaque, so its contrast can be measured
    // like that of a plain colour.
    return QColor::fromRgbF(float(under.redF() + (tint.redF() - under.redF()) * amount),
                            float(under.greenF() + (tint.greenF() - under.greenF()) * amount),
                            float(under.blueF() + (tint.blueF() - under.blueF()) * amount));
}

TEST(ThemeColorsTest, ControlsAndTextOnSelectionsKeepTheirContrastInBothSchemes) {
    struct Case {
        const char* scheme;
        QPalette palette;
    };
    // The desktop's light palette as the app takes it; its own selection colour is too pale.
    const std::vector<Case> cases = {{"light", DesktopStyle::withReadableSelection(lightPalette())},
                                     {"dark", DesktopStyle::darkPalette()}};
    for (const Case& c : cases) {
        const QPalette& p = c.palette;
        const ThemeColors colors = ThemeColors::from(p);
        struct Pair {
            const char* what;
            QColor front;
            QColor back;
            // Kept per pair because controls and text have different limits.
            double minimum;
        };
        // On a selected row the capsule is Base on Highlight and its text is Text on Base, so both
        // steps are checked. The tinted badges are measured against the blended colour, not the
        // pure tint, because that is what lies behind the text.
        const Pair pairs[] = {
            // Controls: 3:1 against what they sit on.
            {"unchecked checkbox on the window", colors.controlOutline, p.color(QPalette::Window), 3.0},
            {"unchecked checkbox on a list", colors.controlOutline, p.color(QPalette::Base), 3.0},
            {"badge capsule on a selected row", p.color(QPalette::Base), p.color(QPalette::Highlight), 3.0},
            // Text: 4.5:1 against its own background.
            {"selected row text", p.color(QPalette::HighlightedText), p.color(QPalette::Highlight), 4.5},
            {"badge text on a selected row", p.color(QPalette::Text), p.color(QPalette::Base), 4.5},
            {"good badge text", p.color(QPalette::Text), over(p.color(QPalette::Base), colors.success, 0.2), 4.5},
            {"warning badge text", p.color(QPalette::Text), over(p.color(QPalette::Base), colors.warning, 0.2), 4.5},
            {"poor badge text", p.color(QPalette::Text), over(p.color(QPalette::Base), colors.danger, 0.2), 4.5},
        };
        for (const Pair& pair : pairs)
            EXPECT_GE(ThemeColors::contrast(pair.front, pair.back), pair.minimum) << c.scheme << ": " << pair.what;
    }
}

class ThemeSwitchTest : public test::UiFixture {
protected:
    // QML exposes a palette as an object with one property per role, so it is read by name.
    // Without a palette the result is an invalid colour.
    static QColor paletteColor(QObject* object, const char* role) {
        auto* palette = object->property("palette").value<QObject*>();
        return palette ? palette->property(role).value<QColor>() : QColor();
    }
    // Goes one level deeper than paletteColor: the palette holds an object for each colour group,
    // such as "disabled" or "active", and the role is read from that.
    static QColor groupColor(QObject* object, const char* group, const char* role) {
        auto* palette = object->property("palette").value<QObject*>();
        auto* colors = palette ? palette->property(group).value<QObject*>() : nullptr;
        return colors ? colors->property(role).value<QColor>() : QColor();
    }
    // Lightness runs from 0 to 255, so 128 splits it in half: the light palette's 0xef grey has
    // 239 and is not dark. An invalid colour counts as not dark, so a missing palette fails
    // whichever steps expect a dark colour.
    static bool dark(const QColor& color) { return color.isValid() && color.lightness() < 128; }
};

TEST_F(ThemeSwitchTest, EveryWindowAndViewFollowsTheDesktopWhenItSwitches) {
    // The portal has to be on the bus before open(), so that the app finds it when it first asks
    // for the scheme. It starts at 2, which the steps below treat as light.
    test::FakeDesktopPortal portal(2);
    ASSERT_TRUE(portal.registered());
    saveProject("https://www.harbour-bakery.com", 1);
    open();
    auto* window = loadContentView();
    ASSERT_TRUE(window);
    QMetaObject::invokeMethod(window, "openSettings");
    // Settings is a window of its own, and the cast gives null if it did not open; the assertion
    // below stops the test before any of these pointers is used.
    auto* settings = qobject_cast<QQuickWindow*>(find("settingsView"));
    auto* stage = find("stagePage");
    auto* sidebar = find("sidebar");
    ASSERT_TRUE(settings && stage && sidebar);

    struct Step {
        uint scheme;
        bool dark;
    };
    // Starting from light, each step is a real change. Going back to dark at the end shows that
    // following the desktop works more than once and in both directions.
    for (const Step step : {Step{1, true}, Step{2, false}, Step{1, true}}) {
        SCOPED_TRACE(step.scheme);
        // The wait is only on the main window's colour; the checks after it do not wait, so the
        // other parts must have switched by then.
        ASSERT_TRUE(portal.switchTo(step.scheme, [&] { return dark(window->color()) == step.dark; }));
        // The stage, the settings window and the text on them, not only the list beside.
        EXPECT_EQ(dark(settings->color()), step.dark);
        EXPECT_EQ(dark(paletteColor(stage, "window")), step.dark);
        EXPECT_EQ(dark(paletteColor(sidebar, "base")), step.dark);
        // Text runs opposite to its background: light on a dark scheme, dark on a light one.
        EXPECT_EQ(dark(paletteColor(stage, "windowText")), !step.dark);
        // A disabled button's text stays greyed, not the enabled text colour.
        EXPECT_NE(groupColor(window, "disabled", "buttonText"), groupColor(window, "active", "buttonText"));
        // A new Theme on each step has seen no switch, so it must read the current scheme when it
        // is built.
        Theme theme;
        EXPECT_EQ(theme.dark(), step.dark);
    }
    settings->close();
}

}  // namespace
}  // namespace mossferry
